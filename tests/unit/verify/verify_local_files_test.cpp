// The verification stage on a temporary game folder, with a recording event sink.
#include "launcher/update/verify_local_files.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "launcher/update/file_metadata.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/sha256.hpp"
#include "unit/recording_sink.hpp"

namespace launcher::update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Gives the hex digest a manifest entry carries for the given content; the tests build expected
// hashes with it.
std::string sha256_of(const std::string& content) { return sha256_hex(content).value(); }

// Upper-cases a hex digest, so tests can show that hash comparison ignores letter case: an entry
// holding upper(sha256_of(x)) still counts as matching content x.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// co_spawn hands a default value to its handler when the task throws; Result has none, optional has.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

template <class T>
T run(asio::awaitable<T> task) {
  // Runs the stage on the shared runtime's worker pool and waits for it from the test thread
  // through a future.
  auto future = asio::co_spawn(shared_runtime().workers(), optional_of(std::move(task)), asio::use_future);
  // Twenty seconds bounds a hung stage, such as one blocked opening the FIFO in
  // CacheHitDoesNotOpenTheFile, so the suite fails instead of hanging.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the stage did not end";
    std::abort();  // the stage still runs on the shared pool; nothing sound can follow
  }
  return *future.get();
}

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps separate runs from sharing, and tripping over, one folder.
    dir = fs::temp_directory_path() / ("verify-test-" + std::to_string(rd()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes a file with a fixed last-write time.
  void write(const std::string& manifest_path, const std::string& content) {
    fs::path p = local_path_of(dir, manifest_path);
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the time set
    // below is not overwritten by the write.
    std::ofstream(p, std::ios::binary) << content;
    // UTIME_OMIT leaves the access time alone; the modification time is set to a fixed second and
    // nanosecond, so records built by cached() match the file exactly and a shift of one unit is a
    // real difference.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'650'000'000, 987'654'300}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  LocalManifestFile cached(const std::string& manifest_path, const std::string& hash) {
    // Size and time are read back from disk, so the record matches the file until a case shifts
    // them; the hash goes in as given, whatever the file holds.
    auto m = read_metadata(local_path_of(dir, manifest_path));
    EXPECT_TRUE(m);
    return {manifest_path, hash, m.value().size, m.value().modified};
  }

  Result<VerifiedFiles> verify(std::vector<ManifestFile> entries, CacheMap cache = {},
                               HashFile hash_file = calculate_file_hash) {
    std::uint64_t total = 0;
    // The total is the sum of manifest sizes, not sizes on disk, since each check adds its entry's
    // manifest size to the counter the progress is measured against.
    for (const auto& e : entries) total += e.size;
    ::testing::internal::CaptureStderr();
    // Entries and cache are moved into shared pointers to const, which the stage's concurrent
    // checks share.
    auto r = run(verify_local_files(app, dir, std::make_shared<const std::vector<ManifestFile>>(std::move(entries)),
                                    std::make_shared<const CacheMap>(std::move(cache)), total, hash_file));
    // err holds whatever the stage wrote to stderr during this call, which is where per-file check
    // failures appear.
    err = ::testing::internal::GetCapturedStderr();
    return r;
  }

  std::vector<double> progress_events() const {
    std::vector<double> out;
    // Every recorded event must be a hashing_progress with exactly one float field named progress;
    // any other event fails the test.
    for (const auto& [name, payload] : sink->events()) {
      EXPECT_EQ(name, "hashing_progress");
      EXPECT_EQ(payload.size(), 1u);
      EXPECT_TRUE(payload["progress"].is_number_float());
      out.push_back(payload["progress"].get<double>());
    }
    return out;
  }

  void expect_progress_ends_with_two_hundreds() const {
    auto p = progress_events();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[p.size() - 1], 100.0);
    EXPECT_EQ(p[p.size() - 2], 100.0);
    // Progress never goes backwards and stays within 0 to 100.
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_GE(p.front(), 0.0);
    EXPECT_LE(p.back(), 100.0);
  }

  static std::vector<std::string> paths(const std::vector<ManifestFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
  }

  fs::path dir;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  // app is declared after sink, so member initialization order makes it start from the fresh sink.
  AppHandle app{sink};
  std::string err;
};

TEST_F(VerifyTest, DecidesEachFileByItsHash) {
  write("same.bin", "same content");
  write("sub/deeper/upper.bin", "upper");
  write("changed.bin", "new content");
  write("other_size.bin", "twelve bytes");
  write("extra_char.bin", "x");
  // A folder named like a manifest entry cannot be hashed; it fails with EISDIR and goes to
  // failed, not to to_download.
  fs::create_directories(dir / "a_folder");

  const std::vector<ManifestFile> entries = {
      {"same.bin", sha256_of("same content"), 12},        {"sub/deeper/upper.bin", upper(sha256_of("upper")), 5},
      {"changed.bin", sha256_of("old content"), 11},      {"missing.bin", sha256_of("m"), 1},
      {"other_size.bin", sha256_of("twelve bytes"), 999},  // sizes are never compared
      {"extra_char.bin", sha256_of("x") + "0", 1},        {"a_folder", sha256_of(""), 7},
  };
  auto r = verify(entries);
  ASSERT_TRUE(r) << r.error();
  // changed.bin differs in content, missing.bin has no file, and extra_char.bin's expected hash
  // has one character more than the digest, so none of them match.
  EXPECT_THAT(paths(r.value().to_download),
              UnorderedElementsAreArray({"changed.bin", "missing.bin", "extra_char.bin"}));
  for (const auto& f : r.value().to_download) {  // handed over whole, as the manifest gives it
    auto it = std::find_if(entries.begin(), entries.end(), [&](const ManifestFile& e) { return e.path == f.path; });
    EXPECT_EQ(f.hash, it->hash);
    EXPECT_EQ(f.size, it->size);
  }
  // One stderr line per failed check: the fixed prefix, then the operating system's text for the
  // error.
  EXPECT_EQ(err, "Ошибка при проверке файла: " + os_error_text(EISDIR) + "\n");
  EXPECT_THAT(r.value().failed, ElementsAre("a_folder"));
  expect_progress_ends_with_two_hundreds();
}

TEST_F(VerifyTest, CacheDecidesOnlyOnExactPathSizeAndTime) {
  struct Case {
    const char* name;
    std::string content;      // on disk
    std::string manifest;     // the manifest's content, hashed
    std::string cached_hash;  // the cache's hash
    std::string cache_key;    // empty: the manifest path
    std::uint64_t size_delta;
    std::int64_t time_delta;
    bool needs_download;
  };
  const std::string right = "right";
  const std::string wrong = "wrong";
  // When the cache serves, the cached hash decides; the file content would decide the other way, which
  // shows that the file was not read.
  const Case cases[] = {
      {"hit_with_other_hash", right, right, sha256_of(wrong), "", 0, 0, true},
      {"hit_with_manifest_hash", wrong, right, sha256_of(right), "", 0, 0, false},
      {"hit_with_upper_case_hash", wrong, right, upper(sha256_of(right)), "", 0, 0, false},
      {"time_one_unit_later", wrong, right, sha256_of(right), "", 0, 1, true},
      {"time_one_unit_earlier", right, right, sha256_of(wrong), "", 0, -1, false},
      {"size_differs", wrong, right, sha256_of(right), "", 1, 0, true},
      {"key_in_other_case", wrong, right, sha256_of(right), "KEY_IN_OTHER_CASE", 0, 0, true},
  };
  std::vector<ManifestFile> entries;
  CacheMap cache;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    write(c.name, c.content);
    LocalManifestFile rec = cached(c.name, c.cached_hash);
    rec.size += c.size_delta;
    // Any shift of size or time by one makes the cache miss, so the file is hashed and its content
    // decides the outcome.
    rec.modified.units += c.time_delta;
    // The cache key differs from the manifest path only in case; the lookup misses, so the file's
    // wrong content forces a download.
    if (!c.cache_key.empty()) rec.path = c.cache_key;
    cache.insert(rec);
    // The manifest size of 3 feeds only the progress total; it is not compared with anything on
    // disk.
    entries.push_back({c.name, sha256_of(c.manifest), 3});
    if (c.needs_download) want.push_back(c.name);
  }
  auto r = verify(entries, std::move(cache));
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(paths(r.value().to_download), UnorderedElementsAreArray(want));
  // Empty stderr: no check failed, whether served from the cache or hashed.
  EXPECT_EQ(err, "");
  expect_progress_ends_with_two_hundreds();
}

TEST_F(VerifyTest, CacheHitDoesNotOpenTheFile) {
  // A FIFO blocks whoever opens it for reading, so a read would never finish.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // cached() only reads the FIFO's metadata, which does not open it; the cached hash AA and the
  // manifest hash aa match when case is ignored.
  CacheMap cache = index_local_manifest({cached("pipe", "AA")});
  // If the stage opened the pipe to hash it, the call would block until run gives up and aborts.
  auto r = verify({{"pipe", "aa", 10}}, std::move(cache));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r.value().to_download.empty());
}

TEST_F(VerifyTest, EverythingUpToDateGivesAnEmptyListAndStillTwoHundreds) {
  std::vector<ManifestFile> entries;
  for (int i = 0; i < 40; ++i) {  // more files than checks may run at once
    std::string name = "f" + std::to_string(i);
    // Sizes run from 0 to 39000 bytes, f0 being empty; the manifest size 1000 is used for progress
    // only.
    write(name, std::string(static_cast<std::size_t>(i) * 1000, 'z'));
    entries.push_back({name, sha256_of(std::string(static_cast<std::size_t>(i) * 1000, 'z')), 1000});
  }
  auto r = verify(entries);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r.value().to_download.empty());
  EXPECT_EQ(err, "");
  expect_progress_ends_with_two_hundreds();
}

// A hash that fails, as a value or by throwing whatever it throws, fails only the check of its file: the
// stage still ends, every file counted, with the last two progress events at 100.
TEST_F(VerifyTest, AFailingOrThrowingHashFailsOnlyItsOwnCheck) {
  struct Case {
    const char* name;
    HashFile hash;
    std::string line_text;
  };
  const Case cases[] = {
      {"failure value", [](int) -> Result<std::string> { return Fail("disk on fire"); }, "disk on fire"},
      {"std exception", [](int) -> Result<std::string> { throw std::runtime_error("boom"); }, kBackgroundTaskFailed},
      {"other throw", [](int) -> Result<std::string> { throw 42; }, kBackgroundTaskFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh sink and handle, so progress events from an earlier case do not mix
    // into this one.
    sink = std::make_shared<testing::RecordingSink>();
    app = AppHandle(sink);
    std::vector<ManifestFile> entries;
    CacheMap cache;
    for (int i = 0; i < 40; ++i) {  // more files than checks may run at once
      const std::string name = "f" + std::to_string(i);
      // Each file's content is its name, so the hashes would match if hashing worked.
      write(name, name);
      entries.push_back({name, sha256_of(name), 10});
    }
    // f0 is served from the cache and never reaches the failing hash function.
    cache.insert(cached("f0", sha256_of("f0")));
    // The missing file is sent to download without being hashed, so the failing hash cannot touch
    // it.
    entries.push_back({"missing", "00", 5});
    auto r = verify(entries, std::move(cache), c.hash);
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(paths(r.value().to_download), ElementsAre("missing"));
    EXPECT_EQ(r.value().failed.size(), 39u);  // every file but the cache hit and the missing one
    std::string want;
    for (int i = 0; i < 39; ++i) want += "Ошибка при проверке файла: " + c.line_text + "\n";
    EXPECT_EQ(err, want);
    expect_progress_ends_with_two_hundreds();
  }
}

TEST_F(VerifyTest, FailedEventFailsTheStageAfterTheChecks) {
  write("a", "a");
  // The sink refuses every event; the checks still run, and the stage's error is the sink's
  // refusal rather than any check outcome.
  sink->refuse();
  auto r = verify({{"a", sha256_of("b"), 1}, {"missing", "00", 2}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "event refused");
}

// Every check counts the manifest's size exactly once, whatever its outcome.
TEST_F(VerifyTest, EachCheckCountsTheManifestSizeOnce) {
  write("file", "content");
  fs::create_directories(dir / "folder");
  write("cached", "c");
  auto with_cache = std::make_shared<const CacheMap>(index_local_manifest({cached("cached", sha256_of("c"))}));
  struct Case {
    ManifestFile entry;
    int kind;  // index of the expected outcome in CheckOutcome
  };
  const Case cases[] = {
      {{"missing", "00", 11}, 1},
      {{"folder", "00", 13}, 2},
      {{"file", sha256_of("content"), 17}, 0},
      {{"file", sha256_of("other"), 19}, 1},
      {{"cached", sha256_of("c"), 23}, 0},
  };
  for (const auto& c : cases) {
    // The counter starts at 1000, so the test shows each check adds its size rather than setting
    // the counter.
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(1000);
    // check_local_file is called directly; per the cases, index 0 means up to date, 1 needs
    // download, 2 failed.
    auto outcome = check_local_file(dir, c.entry, with_cache.get(), *counter);
    EXPECT_EQ(outcome.index(), static_cast<std::size_t>(c.kind)) << c.entry.path;
    EXPECT_EQ(counter->load(), 1000 + c.entry.size) << c.entry.path;
    if (auto* needs = std::get_if<NeedsDownload>(&outcome)) {
      EXPECT_EQ(needs->entry.path, c.entry.path);
      EXPECT_EQ(needs->entry.hash, c.entry.hash);
      EXPECT_EQ(needs->entry.size, c.entry.size);
    }
  }
}

TEST(HashingProgressReporter, TicksEvery100msUntilAllBytesAreCounted) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto start = std::chrono::steady_clock::now();
  auto future = asio::co_spawn(shared_runtime().workers(), report_hashing_progress(AppHandle(sink), counter, 200),
                               asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // 50 of 200 bytes counted gives 25 percent, which a later tick must report.
  counter->store(50);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Reaching the total of 200 lets the reporter send its closing events and end.
  counter->store(200);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Status st = future.get();
  EXPECT_TRUE(st);
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto events = sink->events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().second["progress"].get<double>(), 0.0);  // the first tick comes at once
  EXPECT_EQ(events[events.size() - 1].second["progress"].get<double>(), 100.0);
  EXPECT_EQ(events[events.size() - 2].second["progress"].get<double>(), 100.0);
  bool saw_quarter = false;
  for (const auto& e : events) saw_quarter |= e.second["progress"].get<double>() == 25.0;
  EXPECT_TRUE(saw_quarter);
  // Ticks at 0, 100, 200, ... ms: the number of ticks follows the elapsed time, not the number of changes.
  auto ticks = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100);
  // The count is bounded by elapsed time: at most one tick per 100 ms plus one, and at least four
  // over the roughly 550 ms of the test.
  EXPECT_LE(events.size() - 1, ticks + 1);
  EXPECT_GE(events.size() - 1, 4u);
}

TEST(HashingProgressReporter, RefusedEventEndsItWithThatFailure) {
  auto sink = std::make_shared<testing::RecordingSink>();
  sink->refuse();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The total of 10 is never reached, so only the refused event can end the reporter.
  auto future = asio::co_spawn(shared_runtime().workers(), report_hashing_progress(AppHandle(sink), counter, 10),
                               asio::use_future);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Status st = future.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "event refused");
}

}  // namespace
}  // namespace launcher::update
