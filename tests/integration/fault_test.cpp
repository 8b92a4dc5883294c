/*
 * Runs the update engine against a local GameServer whose scenarios make a step fail: the game
 * folder cannot be written, a file cannot be deleted, the disk is full, the cache is damaged, or a
 * listed path leads outside the game folder. Each test builds a scratch tree, gives the server a
 * scenario (an update answer plus routes or a folder served under /files/), calls run_update with
 * an EventRecorder, then checks the result text, the last line of the recorded outline and what is
 * left on disk. sync_scenario and install_scenario build the two answer shapes the engine takes: a
 * manifest of files, and one archive. Tests that need a mount are skipped through REQUIRE_MOUNT
 * when the mount cannot be made here.
 */
#include <sys/stat.h>
// Faults: folders that cannot be written, files that cannot be deleted, a full disk, a damaged cache, and
// manifests and folders that try to reach outside the game folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "integration/update_fixture.hpp"
#include "launcher/update/file_metadata.hpp"
#include "launcher/update/records/records.hpp"
#include "net/transfer.hpp"

namespace launcher::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers "success update" with a manifest route listing `files` and serves the folder `served`
// under /files/, so a listed file can be downloaded only if a copy of it sits in that folder.
nlohmann::json sync_scenario(const GameServer& server, const fs::path& served, const nlohmann::json& files) {
  return {{"update", answer("success update", {{"version", "2.0.0"},
                                               {"manifest_url", server.url("/manifest.json")},
                                               {"base_url", server.url("/files/")}})},
          {"static", {{"/files/", served.string()}}},
          {"routes", {{"GET /manifest.json", {{"json", {{"version", "2.0.0"}, {"files", files}}}}}}}};
}

// Answers "success install" with one archive route that streams the zip at `zip` whole, with no
// faults.
nlohmann::json install_scenario(const GameServer& server, const fs::path& zip) {
  return {{"update", answer("success install", {{"url", server.url("/game.zip")}})},
          {"routes", {{"GET /game.zip", {{"body_file", zip.string()}}}}}};
}

// A random-looking body that does not compress, so that its stored size is its length.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  // The state is fixed, so every run gets the same bytes, which keeps the sizes in the full-disk
  // test the same from run to run.
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    // Three shift-and-xor steps per byte, then the low byte of the state is kept.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Expands to a bare if statement, so it has to stand on its own line; GTEST_SKIP returns from the
// test body, so nothing after it runs when the mount failed.
#define REQUIRE_MOUNT(m) \
  if (!(m).ok()) GTEST_SKIP() << "cannot mount a file system here: " << (m).error()

TEST(Faults, AGameFolderThatCannotBeWrittenFailsTheInstallWithTheSystemsText) {
  ScratchDir scratch;
  make_zip(scratch.path() / "game.zip", {{"Tessaride.exe", "game"}});
  write_file(scratch.path() / "a-file", "x");
  // Permission bits do not stop root, a read-only mount does.
  ScopedMount read_only(scratch.path() / "ro", "tmpfs", "tmpfs", MS_RDONLY, "size=64k");
  struct Case {
    fs::path game_dir;
    std::string rejection;
  };
  // Using a plain file as the game folder fails on any system, so this case always runs; the error
  // text ends in the errno in the form "(os error N)".
  std::vector<Case> cases = {{scratch.path() / "a-file", "Not a directory (os error 20)"}};
  // The read-only case is added only when the mount worked; otherwise the test still runs, with
  // the plain-file case alone.
  if (read_only.ok())
    cases.push_back({scratch.path() / "ro", "Read-only file system (os error 30)"});
  else
    std::cout << "read-only mount unavailable (" << read_only.error() << "); only the plain-file case runs\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game_dir);
    GameServer server;
    server.set_scenario(install_scenario(server, scratch.path() / "game.zip"));
    auto events = std::make_shared<EventRecorder>();
    auto result = run_update(server, c.game_dir, events);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.rejection);
    // The archive is written into the game folder while it downloads, so the failure comes while
    // the download status is the last one shown.
    EXPECT_EQ(events->outline().back(), "update_status: Скачивание полного клиента...");
  }
  // The file that stood in for the game folder is left as it was.
  EXPECT_EQ(read_file(scratch.path() / "a-file"), "x");
}

TEST(Faults, AnUnlistedFileThatCannotBeDeletedEndsTheRunAndKeepsThePreviousCache) {
  ScratchDir scratch;
  const fs::path served = scratch.path() / "served";
  const fs::path game = scratch.path() / "game";
  write_file(served / "new.bin", "new");
  write_file(game / "local_manifest.json", "previous cache");
  write_file(game / "held/busy.log", "busy");
  write_file(scratch.path() / "other", "other");
  // Unlinking a mount point fails with EBUSY, for root too: the nearest thing to a file held open.
  ScopedMount held(game / "held/busy.log", nullptr, (scratch.path() / "other").c_str(), MS_BIND, nullptr);
  REQUIRE_MOUNT(held);

  GameServer server;
  // The manifest lists only new.bin, so held/busy.log is unlisted and the cleanup step tries to
  // delete it.
  server.set_scenario(sync_scenario(server, served, nlohmann::json::array({manifest_entry("new.bin", "new")})));
  auto events = std::make_shared<EventRecorder>();
  auto result = run_update(server, game, events);
  ASSERT_FALSE(result.ok());
  // The rejection names the file it could not delete, followed by the system's text for errno 16.
  EXPECT_EQ(result.error(),
            "Не удалось удалить файл " + (game / "held/busy.log").string() + ": Device or resource busy (os error 16)");
  // The cleanup status is the last one, so the downloads had ended before the delete failed.
  EXPECT_EQ(events->outline().back(), "update_status: Очистка...");
  EXPECT_EQ(read_file(game / "new.bin"), "new") << "the downloads of the run stay";
  // A run that fails at cleanup does not replace the old cache.
  EXPECT_EQ(read_file(game / "local_manifest.json"), "previous cache");
}

TEST(Faults, AFullDiskFailsTheStepThatWritesWithTheSystemsText) {
  ScratchDir scratch;
  const fs::path disk = scratch.path() / "disk";
  ScopedMount small(disk, "tmpfs", "tmpfs", 0, "size=64k");
  REQUIRE_MOUNT(small);
  const std::string full = "No space left on device (os error 28)";

  {  // The archive does not fit.
    // 200000 bytes of noise are about three times the 64 KiB disk, so the archive download runs
    // out of room.
    make_zip(scratch.path() / "big.zip", {{"Tessaride.exe", noise(200000)}});
    GameServer server;
    server.set_scenario(install_scenario(server, scratch.path() / "big.zip"));
    auto result = run_update(server, disk / "install", std::make_shared<EventRecorder>());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), full);
    // Frees the mount for the second block, which needs almost all of its 64 KiB.
    fs::remove_all(disk / "install");
  }
  {  // The game files fill the disk, so the new cache cannot be written; the old one stays whole.
    const fs::path game = disk / "sync";
    // 60 KiB of noise leaves only a few KiB of the 64 KiB mount; fills.bin already holds the
    // listed content, so the write that runs out of room comes after cleanup, when the new cache
    // is written.
    const std::string content = noise(60 * 1024);
    write_file(game / "local_manifest.json", "[]");
    write_file(game / "fills.bin", content);
    GameServer server;
    server.set_scenario(
        sync_scenario(server, scratch.path(), nlohmann::json::array({manifest_entry("fills.bin", content)})));
    auto events = std::make_shared<EventRecorder>();
    auto result = run_update(server, game, events);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), full);
    EXPECT_EQ(events->outline().back(), "update_status: Очистка...");
    // The old cache is still exactly "[]", so the failed write did not cut it short.
    EXPECT_EQ(read_file(game / "local_manifest.json"), "[]");
    // Only the two files present before the run are left, so no temporary file from the failed
    // cache write remains.
    EXPECT_THAT(files_below(game), ElementsAre("fills.bin", "local_manifest.json")) << "no temporary file is left";
  }
}

TEST(Faults, ADamagedCacheIsIgnoredWholeAndRewritten) {
  ScratchDir scratch;
  const fs::path served = scratch.path() / "served";
  const fs::path game = scratch.path() / "game";
  write_file(served / "a.bin", "fresh");
  write_file(game / "a.bin", "stale");
  // A record that would vouch for the stale file: any damage elsewhere in the file must void it.
  auto meta = update::read_metadata(game / "a.bin");
  ASSERT_TRUE(meta.ok());
  auto secs = update::unix_time_of(meta->modified);
  ASSERT_TRUE(secs.ok());
  // A size of 5 fits "stale" as well as "fresh", so if this record were trusted, the stale file
  // would match it by path, size and time and would not be hashed.
  const nlohmann::json good = {{"path", "a.bin"},
                               {"hash", sha256_of("fresh")},
                               {"size", 5},
                               {"modified", {{"secs_since_epoch", secs->secs}, {"nanos_since_epoch", secs->nanos}}}};
  // A record with no modified time; placed beside a good record, it must make the engine drop the
  // whole cache, good record included.
  nlohmann::json no_time = good;
  no_time.erase("modified");
  // Each text is the good record in a damaged file: not an array, an incomplete record, text after
  // the array, a leading byte-order mark, bytes that are not UTF-8, and a cut-off array.
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"one object", good.dump()},
      {"record without modified", nlohmann::json::array({good, no_time}).dump()},
      {"trailing text", nlohmann::json::array({good}).dump() + " x"},
      {"byte-order mark", "\xEF\xBB\xBF" + nlohmann::json::array({good}).dump()},
      {"not UTF-8", "[{\"path\":\"a\xFF\"}]"},
      {"truncated", nlohmann::json::array({good}).dump().substr(0, 40)},
  };
  for (const auto& [name, text] : damaged) {
    SCOPED_TRACE(name);
    write_file(game / "a.bin", "stale");
    fs::last_write_time(game / "a.bin", fs::file_time_type::clock::now());
    write_file(game / "local_manifest.json", text);
    // Give the stale file the time the record names, so only the damage decides.
    ASSERT_EQ(::utimensat(AT_FDCWD, (game / "a.bin").c_str(),
                          std::array<timespec, 2>{timespec{0, UTIME_OMIT}, timespec{static_cast<time_t>(secs->secs),
                                                                                    static_cast<long>(secs->nanos)}}
                              .data(),
                          0),
              0);
    GameServer server;
    server.set_scenario(sync_scenario(server, served, nlohmann::json::array({manifest_entry("a.bin", "fresh")})));
    // A damaged cache does not fail the run; it is ignored.
    auto result = run_update(server, game, std::make_shared<EventRecorder>());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(game / "a.bin"), "fresh") << "the stale file was hashed and fetched again";
    // The cache is written again with exactly one record, for a.bin.
    auto records = update::read_local_manifest(read_file(game / "local_manifest.json"));
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records.value()[0].path, "a.bin");
  }
}

TEST(Faults, NothingOutsideTheGameFolderIsReadWrittenOrDeleted) {
  ScratchDir scratch;
  const fs::path served = scratch.path() / "served";
  const fs::path game = scratch.path() / "root/game";
  const fs::path outside = scratch.path() / "root/outside";
  write_file(served / "ok.bin", "ok");
  write_file(outside / "victim.txt", "victim");
  write_file(scratch.path() / "root/up.txt", "up");
  fs::create_directories(game);
  // A link to a folder outside and a link to a file outside are placed in the game folder before
  // the run; neither is listed in the manifest.
  fs::create_directory_symlink(outside, game / "linked-dir");
  fs::create_symlink(outside / "victim.txt", game / "linked-file.txt");

  // Each path would lead above or outside the game folder: parent steps, absolute Unix paths,
  // drive-letter forms, backslash and network-share forms, and one with an embedded NUL; that last
  // one is built with an explicit length of 16 so the characters after the NUL stay in the string.
  const std::vector<std::string> escaping = {"../up.txt",
                                             "../outside/victim.txt",
                                             "data/../../up.txt",
                                             "/etc/passwd",
                                             outside.string() + "/victim.txt",
                                             "C:/up.txt",
                                             "C:up.txt",
                                             "\\up.txt",
                                             "..\\up.txt",
                                             "data\\..\\..\\up.txt",
                                             "\\\\server\\share\\up.txt",
                                             "//server/share/up.txt",
                                             std::string("ok\0/../../up.txt", 16)};
  nlohmann::json files = nlohmann::json::array({manifest_entry("ok.bin", "ok")});
  // The escaping entries carry the hash of "evil" and a size of 4; no file with that content is
  // served.
  for (const std::string& path : escaping) files.push_back({{"path", path}, {"hash", sha256_of("evil")}, {"size", 4}});

  GameServer server;
  server.set_scenario(sync_scenario(server, served, files));
  auto events = std::make_shared<EventRecorder>();
  auto result = run_update(server, game, events);
  ASSERT_TRUE(result.ok()) << result.error();

  // The server was asked only for ok.bin, so no escaping entry led to a request.
  EXPECT_THAT(gets_under(server, "/files/"), ElementsAre("ok.bin"));
  EXPECT_EQ(read_file(outside / "victim.txt"), "victim");
  EXPECT_EQ(read_file(scratch.path() / "root/up.txt"), "up");
  EXPECT_TRUE(fs::is_symlink(game / "linked-dir")) << "links are passed over, never deleted";
  EXPECT_TRUE(fs::is_symlink(game / "linked-file.txt"));
  auto records = update::read_local_manifest(read_file(game / "local_manifest.json"));
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records.value()[0].path, "ok.bin");
  // Had any escaping entry been counted, its size of 4 would push the total above the 2 bytes of
  // "ok".
  EXPECT_EQ(events->payloads("download_progress").back()["total"], 2) << "only ok.bin counts";
}

TEST(Faults, AListedPathThroughAPlantedLinkIsNotWrittenOutside) {
  ScratchDir scratch;
  const fs::path served = scratch.path() / "served";
  const fs::path game = scratch.path() / "game";
  const fs::path outside = scratch.path() / "outside";
  // The served copy sits under linked-dir, so writing it into the game folder would go through the
  // link to the outside folder.
  write_file(served / "linked-dir/new.bin", "new");
  fs::create_directories(outside);
  fs::create_directories(game);
  fs::create_directory_symlink(outside, game / "linked-dir");
  // A listed file that is a link to a pipe outside: opening the pipe for reading would block the check
  // for ever, so finishing at all shows that nothing is read through the link.
  ASSERT_EQ(::mkfifo((scratch.path() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(scratch.path() / "pipe", game / "piped.bin");
  write_file(served / "piped.bin", "abc");

  GameServer server;
  server.set_scenario(sync_scenario(
      server, served,
      nlohmann::json::array({manifest_entry("linked-dir/new.bin", "new"), manifest_entry("piped.bin", "abc")})));
  auto result = run_update(server, game, std::make_shared<EventRecorder>());
  // Converts the result to bool; the failure message prints its error.
  EXPECT_TRUE(result) << result.error();
  // Nothing was written into the outside folder through linked-dir.
  EXPECT_THAT(files_below(outside), IsEmpty());
  // The link to the pipe and the pipe itself are both still in place.
  EXPECT_TRUE(fs::is_symlink(game / "piped.bin"));
  EXPECT_EQ(fs::status(scratch.path() / "pipe").type(), fs::file_type::fifo);
}

// The engine fetches over HTTP and HTTPS only. An answer that names local files (file://) for the archive,
// the manifest or the download base gets none of them copied into the game folder: each such address
// fails its step with the transfer's own description, as any other transfer failure does (the full install
// and the manifest end the run; a per-file download is reported and the run goes on).
TEST(Faults, AddressesOfOtherSchemesAreNotFetched) {
  ScratchDir scratch;
  const fs::path local = scratch.path() / "local";
  make_zip(local / "game.zip", {{"Tessaride.exe", "copied game"}});
  write_file(local / "files/copied.bin", "copied");
  const nlohmann::json files = nlohmann::json::array({manifest_entry("copied.bin", "copied")});
  write_file(local / "manifest.json", nlohmann::json{{"version", "2.0.0"}, {"files", files}}.dump());
  const std::string local_base = "file://" + local.string() + "/";
  // What a transfer of the address fails with.
  const auto transfer_text = [](const std::string& url) {
    net::StringSink body;
    auto done = net::perform(engine_http(), net::Request{.url = std::move(net::Url::parse(url).value())}, body);
    return done ? std::string("fetched") : done.error().text;
  };

  GameServer server;
  const struct {
    const char* name;
    nlohmann::json answer;
    std::string refused;      // the local address whose transfer fails
    bool run_fails;           // else the failure is the download stage's line on the standard error stream
    std::string last_status;  // of a failed run
  } cases[] = {
      {"archive", answer("success install", {{"version", "2.0.0"}, {"url", local_base + "game.zip"}}),
       local_base + "game.zip", true, "Скачивание полного клиента..."},
      {"manifest",
       answer(
           "success update",
           {{"version", "2.0.0"}, {"manifest_url", local_base + "manifest.json"}, {"base_url", server.url("/files/")}}),
       local_base + "manifest.json", true, "Получение манифеста..."},
      {"download base",
       answer(
           "success update",
           {{"version", "2.0.0"}, {"manifest_url", server.url("/manifest.json")}, {"base_url", local_base + "files/"}}),
       local_base + "files/copied.bin", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = scratch.path() / c.name;
    // The manifest route and the /files/ folder are served in every case, so only the local
    // address named in the answer stops a step.
    server.set_scenario({{"update", c.answer},
                         {"static", {{"/files/", (local / "files").string()}}},
                         {"routes", {{"GET /manifest.json", {{"json", {{"version", "2.0.0"}, {"files", files}}}}}}}});
    const std::string refused = transfer_text(c.refused);
    // If the local address could be fetched, the checks below would show nothing about refused
    // schemes.
    EXPECT_NE(refused, "fetched") << "a transfer of the local address succeeds";
    auto events = std::make_shared<EventRecorder>();
    ::testing::internal::CaptureStderr();
    auto result = run_update(server, game, events);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    // Whichever step was refused, nothing from the local folder reached the game folder.
    EXPECT_THAT(files_below(game), ::testing::Each(::testing::Ne("copied.bin")));
    EXPECT_FALSE(fs::exists(game / "Tessaride.exe"));
    EXPECT_FALSE(fs::exists(game / "game_install.zip"));
    if (c.run_fails) {
      EXPECT_FALSE(result.ok()) << result.value();
      if (!result.ok()) {
        EXPECT_EQ(result.error(), refused);
      }
      EXPECT_EQ(events->outline().back(), "update_status: " + c.last_status);
      EXPECT_EQ(stderr_text, "");
    } else {
      EXPECT_TRUE(result.ok()) << result.error();
      // A refused per-file download does not end the run; it is reported as one line on the
      // standard error stream with the transfer's text.
      EXPECT_EQ(stderr_text, "Ошибка скачивания файла: " + refused + "\n");
    }
  }
}

}  // namespace
}  // namespace launcher::testing
