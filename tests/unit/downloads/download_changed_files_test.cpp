/*
 * Tests download_changed_files against a local GameServer that either serves the files_ folder or
 * follows scripted routes with faults (delays, cuts, stalls, dropped connections). run() starts
 * the stage inside one task on the shared worker pool with a discarding event sink and a shared
 * byte counter, then blocks until the task yields the list of failed names. It also captures
 * stderr for the whole run. The tests check several things: files written with their folders, at
 * most eight requests at once in list order, reused connections, how failed or partial files are
 * removed, failure lines in the order downloads finish, and which bytes are counted.
 */
#include "launcher/update/download_changed_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "base/runtime.hpp"
#include "launcher/update/sha256.hpp"
#include "server/server_fixture.hpp"
#include "server/update_config_fixture.hpp"

namespace launcher::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::engine_http;
using testing::GameServer;

// Used as the expected digest of a zero-byte file; the test compares it in uppercase.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// value() assumes hashing in memory cannot fail.
std::string sha_of(std::string_view bytes) { return sha256_hex(bytes).value(); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Accepts and drops every event so the stage never fails on emitting progress.
class NullSink : public EventSink {
 public:
  Status emit(const std::string&, const json&) override { return {}; }
};

// The failed names in the order the stage returns them, the stderr printed during the run, and the
// final value of the shared byte counter.
struct StageEnd {
  std::vector<std::string> failed;
  std::string stderr_text;
  std::uint64_t downloaded = 0;
};

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's to create a unique folder. game_ is the download target and files_
    // is what the server hands out.
    std::string pattern = (fs::temp_directory_path() / "downloads-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    game_ = root_ / "game";
    files_ = root_ / "files";
    fs::create_directories(game_);
    fs::create_directories(files_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the stage as the synchronisation does: inside one task on the worker pool.
  StageEnd run(std::vector<ManifestFile> list, const std::string& base_url, net::Settings http = engine_http()) {
    // total is the sum of the declared sizes in the list, not of the bytes actually served.
    std::uint64_t total = 0;
    for (const auto& e : list) total += e.size;
    auto downloaded = std::make_shared<std::atomic<std::uint64_t>>(0);
    ::testing::internal::CaptureStderr();
    std::promise<std::vector<std::string>> done;
    asio::co_spawn(shared_runtime().workers(),
                   download_changed_files(DownloadStage{.list = std::move(list),
                                                        .http = std::move(http),
                                                        .game_dir = game_,
                                                        .base_url = base_url,
                                                        .app = AppHandle(std::make_shared<NullSink>()),
                                                        .downloaded_bytes = downloaded,
                                                        .tracker = std::make_shared<SharedTracker>(),
                                                        .total = total}),
                   [&done](std::exception_ptr e, std::vector<std::string> failed) {
                     // The completion handler carries either the task's exception or its result
                     // into the promise, and get() below rethrows the former.
                     if (e)
                       done.set_exception(e);
                     else
                       done.set_value(std::move(failed));
                   });
    StageEnd end;
    end.failed = done.get_future().get();
    end.stderr_text = ::testing::internal::GetCapturedStderr();
    // The counter is read only after the task has ended, so every increment is included.
    end.downloaded = downloaded->load();
    return end;
  }

  fs::path root_, game_, files_;
};

TEST_F(Downloads, WritesEveryFileWithItsFolders) {
  const std::string a = "alpha", b(200000, 'b'), c = "Σ unicode";
  write_file(files_ / "a.txt", a);
  write_file(files_ / "deep/er/b.bin", b);
  write_file(files_ / "c.txt", c);
  write_file(game_ / "c.txt", "an older, longer copy of c");
  std::string upper = sha_of(b);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  GameServer server(json::object(), files_);

  // c is declared as 3 bytes although "Σ unicode" is 10 in UTF-8, and it is still fetched whole.
  // The longer old copy is fully replaced, and an uppercase hash is accepted.
  const auto end = run({{"a.txt", sha_of(a), a.size()}, {"deep/er/b.bin", upper, b.size()}, {"c.txt", sha_of(c), 3}},
                       server.url("/files/"));
  EXPECT_TRUE(end.failed.empty());
  EXPECT_EQ(end.stderr_text, "");
  EXPECT_EQ(read_file(game_ / "a.txt"), a);
  EXPECT_EQ(read_file(game_ / "deep/er/b.bin"), b);
  EXPECT_EQ(read_file(game_ / "c.txt"), c);
  // The counter adds the bytes actually received, not the declared sizes.
  EXPECT_EQ(end.downloaded, a.size() + b.size() + c.size());
  // File requests carry no Authorization header.
  for (const auto& r : server.requests()) EXPECT_EQ(r["headers"].count("Authorization"), 0u);
}

TEST_F(Downloads, AtMostEightAtOnceInListOrder) {
  json routes;
  std::vector<ManifestFile> list;
  for (int i = 1; i <= 9; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Every answer is held back for 1.5 s, so only the concurrency limit decides when each request
    // arrives.
    routes["GET /d/" + name] = {{"body", name}, {"faults", "delay:1500"}};
    list.push_back({name, sha_of(name), name.size()});
  }
  GameServer server(json{{"routes", routes}});
  const auto end = run(list, server.url("/d/"));
  EXPECT_TRUE(end.failed.empty());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 9u);
  std::sort(requests.begin(), requests.end(), [](const json& x, const json& y) { return x["t"] < y["t"]; });
  const double first = requests[0]["t"];
  // Each answer takes 1.5 s: the first eight arrive before any of them can have ended, the ninth only
  // after one has.
  EXPECT_LT(requests[7]["t"].get<double>() - first, 1.5);
  // 1.45 instead of 1.5 allows for timing jitter. The ninth request's path must be f9, which shows
  // the list is taken in order.
  EXPECT_GE(requests[8]["t"].get<double>() - first, 1.45);
  EXPECT_EQ(requests[8]["path"], "/d/f9");
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(read_file(game_ / ("f" + std::to_string(i))), "f" + std::to_string(i));
}

// Each of the eight download slots keeps its connection for the files it fetches one after another.
TEST_F(Downloads, SlotsReuseTheirConnections) {
  std::vector<ManifestFile> list;
  for (int i = 0; i < 40; ++i) {
    // Forty files of 5000 to 5039 bytes each, with contents differing by letter.
    const std::string name = "r" + std::to_string(i) + ".bin", content(5000 + i, static_cast<char>('a' + i % 26));
    write_file(files_ / name, content);
    list.push_back({name, sha_of(content), content.size()});
  }
  GameServer server(json::object(), files_);
  const auto end = run(list, server.url("/files/"));
  EXPECT_TRUE(end.failed.empty()) << end.stderr_text;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 40u);
  std::set<int> connections;
  for (const auto& r : requests) connections.insert(r["port"].get<int>());
  // Each distinct client port is one connection, so forty requests over eight or fewer ports means
  // the slots reuse their connections.
  EXPECT_LE(connections.size(), 8u);
}

TEST_F(Downloads, ErrorPageIsAMismatchAndTheFileIsDeleted) {
  write_file(game_ / "gone/x.bin", "old content");
  GameServer server;  // nothing is routed: every address answers 404 with an HTML page
  // The 404 page is downloaded and hashed like any body, so it is reported as a mismatch.
  const auto end = run({{"gone/x.bin", sha_of("the real content"), 16}}, server.url("/files/"));
  EXPECT_EQ(end.failed, std::vector<std::string>{"gone/x.bin"});
  EXPECT_TRUE(end.stderr_text.starts_with("Ошибка скачивания файла: ")) << end.stderr_text;
  EXPECT_NE(end.stderr_text.find("gone/x.bin"), std::string::npos) << end.stderr_text;
  // One failure gives exactly one line, starting with the fixed prefix and naming the path.
  EXPECT_EQ(std::count(end.stderr_text.begin(), end.stderr_text.end(), '\n'), 1);
  EXPECT_TRUE(end.stderr_text.ends_with("\n"));
  EXPECT_FALSE(fs::exists(game_ / "gone/x.bin"));
  // The bad file is deleted but its folder stays.
  EXPECT_TRUE(fs::is_directory(game_ / "gone"));
  EXPECT_GT(end.downloaded, 0u);  // the error page's bytes were counted
}

TEST_F(Downloads, BrokenOrStalledBodyDeletesThePartialFileAndKeepsItsBytesCounted) {
  const std::string body(100000, 'p');
  GameServer server(json{{"routes",
                          {{"GET /cut.bin", {{"body", body}, {"faults", "cut_after:40000"}}},
                           {"GET /stall.bin", {{"body", body}, {"faults", "stall_after:3000"}}}}}});
  net::Settings http = engine_http();
  // With a 1 s stall timeout, the stalled body fails quickly instead of hanging, which the 15 s
  // bound checks.
  http.stall_timeout_s = 1;
  const auto start = std::chrono::steady_clock::now();
  const auto end =
      run({{"cut.bin", sha_of(body), body.size()}, {"stall.bin", sha_of(body), body.size()}}, server.url("/"), http);

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // The cut one ends first, so its line comes first.
  EXPECT_EQ(end.failed, (std::vector<std::string>{"cut.bin", "stall.bin"}));
  EXPECT_EQ(std::count(end.stderr_text.begin(), end.stderr_text.end(), '\n'), 2) << end.stderr_text;
  EXPECT_TRUE(end.stderr_text.starts_with("Ошибка скачивания файла: ")) << end.stderr_text;
  EXPECT_NE(end.stderr_text.find("\nОшибка скачивания файла: "), std::string::npos) << end.stderr_text;
  EXPECT_FALSE(fs::exists(game_ / "cut.bin"));
  EXPECT_FALSE(fs::exists(game_ / "stall.bin"));
  // 40000 bytes before the cut plus 3000 before the stall: partial bytes stay counted even though
  // both files are deleted.
  EXPECT_EQ(end.downloaded, 43000u);
}

TEST_F(Downloads, FailureBeforeTheHeadLeavesTheOlderCopyAndTheNewFolders) {
  write_file(game_ / "keep/old.bin", "older copy");
  GameServer server(
      json{{"routes", {{"GET /keep/old.bin", {{"faults", "drop"}}}, {"GET /new/dir/y.bin", {{"faults", "drop"}}}}}});
  const auto end = run({{"keep/old.bin", sha_of("newer"), 5}, {"new/dir/y.bin", sha_of("y"), 1}}, server.url("/"));
  EXPECT_EQ(end.failed.size(), 2u);
  EXPECT_EQ(std::count(end.stderr_text.begin(), end.stderr_text.end(), '\n'), 2) << end.stderr_text;
  EXPECT_EQ(read_file(game_ / "keep/old.bin"), "older copy");
  // Folders for new files are made before the request, so they remain after it fails; the older
  // copy of the other file is untouched.
  EXPECT_TRUE(fs::is_directory(game_ / "new/dir"));
  EXPECT_FALSE(fs::exists(game_ / "new/dir/y.bin"));
  EXPECT_EQ(end.downloaded, 0u);
}

TEST_F(Downloads, EmptyBodyIsDoneOnlyForTheHashOfNoBytes) {
  GameServer server(json{{"routes", {{"GET /e1", {{"body", ""}}}, {"GET /e2", {{"body", ""}}}}}});
  std::string upper_empty = kEmptySha;
  std::transform(upper_empty.begin(), upper_empty.end(), upper_empty.begin(),
                 [](unsigned char ch) { return std::toupper(ch); });
  // Both bodies are empty. Only e1, whose expected hash is the digest of zero bytes, succeeds,
  // while e2, expecting 1 byte, fails.
  const auto end = run({{"e1", upper_empty, 0}, {"e2", sha_of("x"), 1}}, server.url("/"));
  EXPECT_EQ(end.failed, std::vector<std::string>{"e2"});
  ASSERT_TRUE(fs::exists(game_ / "e1"));
  EXPECT_EQ(fs::file_size(game_ / "e1"), 0u);
  EXPECT_FALSE(fs::exists(game_ / "e2"));
  EXPECT_EQ(end.downloaded, 0u);
}

TEST_F(Downloads, BaseWithoutSlashIsJoinedWithNothingBetween) {
  GameServer server(json{{"routes", {{"GET /prefixname.bin", {{"body", "joined"}}}}}});
  // The URL is the base and the name joined as is, so "/prefix" plus "name.bin" requests
  // "/prefixname.bin".
  const auto end = run({{"name.bin", sha_of("joined"), 6}}, server.url("/prefix"));
  EXPECT_TRUE(end.failed.empty()) << end.stderr_text;
  EXPECT_EQ(read_file(game_ / "name.bin"), "joined");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0]["path"], "/prefixname.bin");
}

TEST_F(Downloads, FailureLinesComeInFinishingOrder) {
  GameServer server(json{{"routes",
                          {{"GET /slow", {{"status", 404}, {"body", "late"}, {"faults", "delay:800"}}},
                           {"GET /fast", {{"status", 404}, {"body", "early"}}}}}});
  // slow is first in the list but answers 800 ms later, so it finishes second.
  const auto end = run({{"slow", sha_of("x"), 1}, {"fast", sha_of("y"), 1}}, server.url("/"));
  EXPECT_EQ(end.failed, (std::vector<std::string>{"fast", "slow"}));
  const auto fast_line = end.stderr_text.find("fast");
  const auto slow_line = end.stderr_text.find("slow");
  ASSERT_NE(fast_line, std::string::npos);
  ASSERT_NE(slow_line, std::string::npos);
  // Its stderr line also follows the fast one, since lines are written as downloads finish.
  EXPECT_LT(fast_line, slow_line);
}

}  // namespace
}  // namespace launcher::update
