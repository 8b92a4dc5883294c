// Manifest synchronisation: check, download the missing and changed files, delete unlisted ones, rewrite
// the hash cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "integration/update_fixture.hpp"
#include "launcher/update/file_metadata.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/records/records.hpp"

namespace launcher::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using update::LocalManifestFile;

const std::vector<std::string> kSyncOutline = {"update_status: Запрос к серверу обновлений...",
                                               "update_status: Получение манифеста...",
                                               "update_status: Проверка локальных файлов...",
                                               "hashing_progress",
                                               "update_status: Скачивание обновлений...",
                                               "download_progress",
                                               "update_status: Очистка...",
                                               "update_status: Готово к запуску!",
                                               "update_complete: 2.0.0"};

const std::vector<std::string> kNothingToDownloadOutline = {"update_status: Запрос к серверу обновлений...",
                                                            "update_status: Получение манифеста...",
                                                            "update_status: Проверка локальных файлов...",
                                                            "hashing_progress",
                                                            "update_status: Очистка...",
                                                            "update_status: Готово к запуску!",
                                                            "update_complete: 2.0.0"};

// A game server that answers the update request with a manifest synchronisation and serves `served` under
// "/files/" and the manifest under "/manifest.json".
struct SyncServer {
  SyncServer(const fs::path& served, nlohmann::json files, const std::string& msg = "success update",
             nlohmann::json extra_routes = nlohmann::json::object())
      : server(nlohmann::json::object(), served), served(served), msg(msg), extra_routes(std::move(extra_routes)) {
    serve(std::move(files));
  }
  // Serves another manifest from now on.
  void serve(nlohmann::json files) {
    nlohmann::json routes = extra_routes;
    if (!routes.contains("GET /manifest.json"))
      routes["GET /manifest.json"] = {{"json", {{"version", "2.0.0"}, {"files", std::move(files)}}}};
    server.set_scenario({{"update", answer(msg, {{"version", "2.0.0"},
                                                 {"manifest_url", server.url("/manifest.json")},
                                                 {"base_url", server.url("/files/")}})},
                         {"static", {{"/files/", fs::absolute(served).string()}}},
                         {"routes", routes}});
  }
  GameServer server;
  fs::path served;
  std::string msg;
  nlohmann::json extra_routes;
};

std::vector<LocalManifestFile> read_cache(const fs::path& game_dir) {
  auto records = update::read_local_manifest(read_file(game_dir / "local_manifest.json"));
  if (!records) throw std::runtime_error("cache unreadable: " + records.error());
  return records.value();
}

LocalManifestFile record_of(const fs::path& game_dir, const std::string& path, const std::string& hash) {
  auto meta = update::read_metadata(game_dir / path);
  if (!meta) throw std::runtime_error(meta.error());
  return {path, hash, meta->size, meta->modified};
}

void write_cache(const fs::path& game_dir, const std::vector<LocalManifestFile>& records) {
  auto text = update::write_local_manifest(records);
  if (!text) throw std::runtime_error(text.error());
  write_file(game_dir / "local_manifest.json", text.value());
}

std::vector<std::string> paths_of(const std::vector<LocalManifestFile>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.path);
  return out;
}

TEST(ManifestSync, DownloadsMissingAndChangedFilesTrustsTheCacheAndDeletesUnlistedFiles) {
  ScratchDir scratch;
  const fs::path served = scratch.path() / "served";
  const fs::path game = scratch.path() / "game";
  const std::map<std::string, std::string> content = {{"Tessaride.exe", "the game"},
                                                      {"data/changed.bin", std::string(3000, 'n')},
                                                      {"data/missing.bin", std::string(5000, 'm')},
                                                      {"cached.bin", "cached content"}};
  for (const auto& [path, bytes] : content) write_file(served / path, bytes);
  std::string upper_hash = sha256_of(content.at("Tessaride.exe"));
  std::transform(upper_hash.begin(), upper_hash.end(), upper_hash.begin(), ::toupper);
  nlohmann::json files = nlohmann::json::array();
  files.push_back({{"path", "Tessaride.exe"}, {"hash", upper_hash}, {"size", 8}});
  for (const char* p : {"data/changed.bin", "data/missing.bin", "cached.bin"})
    files.push_back(manifest_entry(p, content.at(p)));

  write_file(game / "Tessaride.exe", "the game");
  write_file(game / "data/changed.bin", "old");
  // Stale on disk, but the cache vouches for its size and time: it is trusted and not fetched.
  write_file(game / "cached.bin", "stale");
  write_cache(game, {record_of(game, "cached.bin", sha256_of("cached content"))});
  // Linux compares names exactly, so a case variant of a listed name is another, unlisted file.
  for (const char* unlisted : {"logs/game.log", "game_install.zip", "data/local_manifest.json", "TESSARIDE.EXE"})
    write_file(game / unlisted, "unlisted");
  fs::create_directories(game / "screenshots");

  SyncServer sync(served, files);
  auto events = std::make_shared<EventRecorder>();
  auto result = run_update(sync.server, game, events);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "Обновление до версии 2.0.0 завершено");
  EXPECT_THAT(events->outline(), ElementsAreArray(kSyncOutline));

  EXPECT_THAT(gets_under(sync.server, "/files/"), ElementsAre("data/changed.bin", "data/missing.bin"));
  EXPECT_THAT(files_below(game), ElementsAre("Tessaride.exe", "cached.bin", "data/changed.bin", "data/missing.bin",
                                             "local_manifest.json"));
  EXPECT_TRUE(fs::is_directory(game / "screenshots")) << "folders are never deleted";
  EXPECT_TRUE(fs::is_directory(game / "logs"));
  EXPECT_EQ(read_file(game / "data/missing.bin"), content.at("data/missing.bin"));
  EXPECT_EQ(read_file(game / "cached.bin"), "stale");

  const auto hashing = events->payloads("hashing_progress");
  for (const auto& p : hashing) EXPECT_TRUE(p.is_object() && p.size() == 1 && p["progress"].is_number_float()) << p;
  EXPECT_EQ(hashing.back(), (nlohmann::json{{"progress", 100.0}}));
  EXPECT_EQ(events->payloads("download_progress").back(),
            (nlohmann::json{{"progress", 100.0}, {"downloaded", 8000}, {"total", 8000}, {"speed", 0.0}}));

  // The new cache lists every listed file in manifest order, with the manifest's hash as given.
  const auto cache = read_cache(game);
  EXPECT_THAT(paths_of(cache), ElementsAre("Tessaride.exe", "data/changed.bin", "data/missing.bin", "cached.bin"));
  for (std::size_t i = 0; i < cache.size(); ++i) {
    const auto expected = record_of(game, cache[i].path, files[i]["hash"]);
    EXPECT_EQ(cache[i].hash, expected.hash);
    EXPECT_EQ(cache[i].size, expected.size);
    EXPECT_EQ(cache[i].modified, expected.modified);
  }

  // A second run finds everything in order: nothing is downloaded or deleted.
  auto again = std::make_shared<EventRecorder>();
  ASSERT_TRUE(run_update(sync.server, game, again).ok());
  EXPECT_THAT(again->outline(), ElementsAreArray(kNothingToDownloadOutline));
  EXPECT_EQ(gets_under(sync.server, "/files/").size(), 2u);
}

TEST(ManifestSync, RepairWithoutCacheHashesEveryFileAndReplacesDamagedOnes) {
  ScratchDir scratch;
  const fs::path served = scratch.path() / "served";
  const fs::path game = scratch.path() / "game";
  write_file(served / "a.bin", "alpha");
  write_file(served / "b.bin", "bravo");
  write_file(game / "a.bin", "alpha");
  write_file(game / "b.bin", "bravX");
  SyncServer sync(served, {manifest_entry("a.bin", "alpha"), manifest_entry("b.bin", "bravo")},
                  "success client files check");
  auto events = std::make_shared<EventRecorder>();
  ASSERT_TRUE(run_update(sync.server, game, events).ok());
  EXPECT_THAT(events->outline(), ElementsAreArray(kSyncOutline));
  EXPECT_THAT(gets_under(sync.server, "/files/"), ElementsAre("b.bin"));
  EXPECT_EQ(read_file(game / "b.bin"), "bravo");
  EXPECT_THAT(paths_of(read_cache(game)), ElementsAre("a.bin", "b.bin"));
}

TEST(ManifestSync, AFileWhoseDownloadOrCheckFailsGetsNoRecordSoTheNextRunChecksItAgain) {
  ScratchDir scratch;
  const fs::path served = scratch.path() / "served";
  const fs::path game = scratch.path() / "game";
  write_file(served / "good.bin", "good");
  write_file(served / "wrong.bin", "not what the manifest says");
  write_file(game / "kept-old.bin", "old copy");
  fs::create_directories(game / "a-folder.bin");  // exists, but its check fails: left alone and unrecorded
  nlohmann::json files = {manifest_entry("good.bin", "good"), manifest_entry("gone.bin", "never served"),
                          manifest_entry("wrong.bin", "expected"), manifest_entry("kept-old.bin", "new copy"),
                          manifest_entry("a-folder.bin", "x")};
  // kept-old.bin: the request fails before any byte, so the older copy stays, but unrecorded.
  SyncServer sync(served, files, "success update", {{"GET /files/kept-old.bin", {{"faults", "drop"}}}});
  auto events = std::make_shared<EventRecorder>();
  ::testing::internal::CaptureStderr();
  auto result = run_update(sync.server, game, events);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_THAT(events->outline(), ElementsAreArray(kSyncOutline));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 4) << errors;
  EXPECT_EQ(errors.find("Ошибка при проверке файла: "), 0u) << errors;
  EXPECT_NE(errors.find("Ошибка скачивания файла: "), std::string::npos) << errors;
  EXPECT_THAT(files_below(game), ElementsAre("good.bin", "kept-old.bin", "local_manifest.json"));
  EXPECT_EQ(read_file(game / "kept-old.bin"), "old copy");
  EXPECT_THAT(paths_of(read_cache(game)), ElementsAre("good.bin"));
  EXPECT_EQ(events->payloads("download_progress").back()["progress"], 100.0);
}

TEST(ManifestSync, ManifestsWithNothingToCheck) {
  struct Case {
    const char* name;
    nlohmann::json files;
    std::vector<std::string> left;
    const char* cache_text;
  };
  const std::vector<Case> cases = {
      {"no entries", nlohmann::json::array(), {"local_manifest.json"}, "[]"},
      {"only empty sizes",
       {{{"path", "listed.txt"}, {"hash", "00"}, {"size", 0}}, {{"path", "absent.txt"}, {"hash", "00"}, {"size", 0}}},
       {"listed.txt", "local_manifest.json"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path game = scratch.path() / "game";
    write_file(game / "listed.txt", "anything");
    write_file(game / "deep/er/unlisted.txt", "x");
    SyncServer sync(scratch.path(), c.files);
    auto events = std::make_shared<EventRecorder>();
    ASSERT_TRUE(run_update(sync.server, game, events).ok());
    EXPECT_THAT(events->outline(), ElementsAreArray(kNothingToDownloadOutline));
    EXPECT_EQ(events->payloads("hashing_progress"), (std::vector<nlohmann::json>{{{"progress", 100.0}}}));
    EXPECT_THAT(files_below(game), ElementsAreArray(c.left));
    EXPECT_TRUE(fs::is_directory(game / "deep/er"));
    if (c.cache_text)
      EXPECT_EQ(read_file(game / "local_manifest.json"), c.cache_text);
    else
      EXPECT_THAT(paths_of(read_cache(game)), ElementsAre("listed.txt"));
  }
}

// Sizes whose sum does not fit in 64 bits: the totals stop at the largest value rather than wrap around
// to 0, which would read as "nothing to check" and put the stale file in the cache under the manifest's
// hash. Every file is checked, the stale and the missing one are fetched, and the cache holds what is there.
TEST(ManifestSync, SizesWhoseSumOverflowsStillCheckAndRepairEveryFile) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<const char*, std::vector<std::uint64_t>>> cases = {
      {"two sizes of 2^63", {std::uint64_t{1} << 63, std::uint64_t{1} << 63}},
      {"the largest size and one", {kMax, 1}},
  };
  for (const auto& [name, sizes] : cases) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    const fs::path served = scratch.path() / "served";
    const fs::path game = scratch.path() / "game";
    write_file(served / "stale.bin", "the new content");
    write_file(served / "missing.bin", "missing content");
    write_file(game / "stale.bin", "the old content");
    const auto sized = [](nlohmann::json entry, std::uint64_t size) {
      entry["size"] = size;
      return entry;
    };
    SyncServer sync(served, {sized(manifest_entry("stale.bin", "the new content"), sizes[0]),
                             sized(manifest_entry("missing.bin", "missing content"), sizes[1])});

    auto events = std::make_shared<EventRecorder>();
    ASSERT_TRUE(run_update(sync.server, game, events).ok());
    EXPECT_THAT(events->outline(), ElementsAreArray(kSyncOutline));
    EXPECT_THAT(gets_under(sync.server, "/files/"), ElementsAre("missing.bin", "stale.bin"));
    EXPECT_EQ(read_file(game / "stale.bin"), "the new content");
    EXPECT_EQ(read_file(game / "missing.bin"), "missing content");
    EXPECT_EQ(events->payloads("hashing_progress").back(), (nlohmann::json{{"progress", 100.0}}));
    // The final event against the total as it stands; there is none when nothing was downloaded.
    const auto downloads = events->payloads("download_progress");
    EXPECT_EQ(downloads.empty() ? nlohmann::json() : downloads.back(),
              (nlohmann::json{{"progress", 100.0}, {"downloaded", kMax}, {"total", kMax}, {"speed", 0.0}}));
    EXPECT_EQ(read_cache(game), (std::vector<LocalManifestFile>{
                                    record_of(game, "stale.bin", sha256_of("the new content")),
                                    record_of(game, "missing.bin", sha256_of("missing content")),
                                }));

    // The next run trusts those records and fetches nothing.
    auto again = std::make_shared<EventRecorder>();
    ASSERT_TRUE(run_update(sync.server, game, again).ok());
    EXPECT_THAT(again->outline(), ElementsAreArray(kNothingToDownloadOutline));
    EXPECT_EQ(gets_under(sync.server, "/files/").size(), 2u);
  }
}

// Entries whose paths have the same parts name one file: "a/b", "a//b", "a/./b", and "a" with "a/.".
// Several runs on one folder with such a manifest, then one with the first entry alone. Entries that agree
// on hash and size are one file, fetched once; entries that disagree leave the file alone as a failed
// check. After every run no record that the checks would trust lies about its file, and no file holds
// bytes of no entry; the last run repairs the file.
struct Alias {
  std::string path;
  std::string content;
  bool upper_hash = false;       // the manifest gives the hash in capitals
  std::int64_t size_change = 0;  // added to the content's size in the manifest
};

nlohmann::json entry_of(const Alias& a) {
  nlohmann::json entry = manifest_entry(a.path, a.content);
  if (a.upper_hash) {
    std::string hash = entry["hash"];
    std::transform(hash.begin(), hash.end(), hash.begin(), ::toupper);
    entry["hash"] = hash;
  }
  entry["size"] = static_cast<std::int64_t>(a.content.size()) + a.size_change;
  return entry;
}

// What the checks would trust must be true: every record whose size and time are its file's holds the
// SHA-256 of that file.
void expect_no_trusted_record_lies(const fs::path& game) {
  for (const LocalManifestFile& r : read_cache(game)) {
    const fs::path local = update::local_path_of(game, r.path);
    auto meta = update::read_metadata(local);
    if (!meta || meta->size != r.size || meta->modified != r.modified) continue;
    EXPECT_TRUE(update::hash_equals_ignore_ascii_case(r.hash, sha256_of(read_file(local))))
        << "the record of " << r.path << " is trusted but does not describe the file";
  }
}

TEST(ManifestSync, EntriesThatNameOneFileAreOneEntryOrNone) {
  const std::string h1(300, '1');
  const std::string h2(200, '2');
  struct Case {
    const char* name;
    std::vector<Alias> entries;
    bool agree;
    nlohmann::json routes;  // how the server answers each entry's address
  };
  const auto body = [](const std::string& content, const char* faults = nullptr) {
    nlohmann::json r = {{"body", content}};
    if (faults) r["faults"] = faults;
    return r;
  };
  const std::vector<Case> cases = {
      {"a/b and a//b disagree",
       {{"a/b", h1}, {"a//b", h2}},
       false,
       {{"GET /files/a/b", body(h1)}, {"GET /files/a//b", body(h2)}}},
      {"a, slow, and a/. disagree",
       {{"a", std::string(40000, 'A')}, {"a/.", std::string(100, 'B')}},
       false,
       {{"GET /files/a", body(std::string(40000, 'A'), "drip:40000")},
        {"GET /files/a/.", body(std::string(100, 'B'))},
        {"GET /files/a/", body(std::string(100, 'B'))}}},
      {"a/b and a/./b disagree",
       {{"a/b", h1}, {"a/./b", h2}},
       false,
       {{"GET /files/a/b", body(h1)}, {"GET /files/a/./b", body(h2)}}},
      {"a/b twice with two hashes", {{"a/b", h1}, {"a/b", h2}}, false, {{"GET /files/a/b", body(h1)}}},
      {"one hash, two sizes", {{"a/b", h1}, {"a//b", h1, false, 1}}, false, {{"GET /files/a/b", body(h1)}}},
      {"a/b, a//b in capitals and a/./b/ agree",
       {{"a/b", h1}, {"a//b", h1, true}, {"a/./b/", h1}},
       true,
       {{"GET /files/a/b", body(h1)}, {"GET /files/a//b", body(h1)}, {"GET /files/a/./b/", body(h1)}}},
      {"a/b twice agrees", {{"a/b", h1}, {"a/b", h1}}, true, {{"GET /files/a/b", body(h1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path game = scratch.path() / "game";
    const fs::path local = update::local_path_of(game, c.entries[0].path);
    nlohmann::json files = nlohmann::json::array();
    for (const Alias& a : c.entries) files.push_back(entry_of(a));

    SyncServer sync(scratch.path(), files, "success update", c.routes);
    std::size_t fetched_before = 0;
    for (int run = 1; run <= 4; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const bool last = run == 4;  // the first entry alone
      if (last) sync.serve(nlohmann::json::array({files[0]}));
      auto events = std::make_shared<EventRecorder>();
      ::testing::internal::CaptureStderr();
      auto result = run_update(sync.server, game, events);
      const std::string errors = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(result.ok()) << result.error();

      expect_no_trusted_record_lies(game);
      if (fs::exists(local)) {
        const std::string held = read_file(local);
        EXPECT_TRUE(std::any_of(c.entries.begin(), c.entries.end(), [&](const Alias& a) { return a.content == held; }))
            << "the file holds bytes of no entry (" << held.size() << " bytes)";
      }
      const std::size_t fetched = gets_under(sync.server, "/files/").size() - fetched_before;
      fetched_before += fetched;
      if (c.agree || last) {
        EXPECT_TRUE(errors.empty()) << errors;
        EXPECT_EQ(fetched, run == 1 || (last && !c.agree) ? 1u : 0u);
        if (fetched > 0) {
          EXPECT_EQ(events->payloads("download_progress").back(),
                    (nlohmann::json{{"progress", 100.0},
                                    {"downloaded", c.entries[0].content.size()},
                                    {"total", files[0]["size"]},
                                    {"speed", 0.0}}));
        }
        EXPECT_EQ(read_file(local), c.entries[0].content);
        EXPECT_EQ(read_cache(game),
                  (std::vector<LocalManifestFile>{record_of(game, c.entries[0].path, files[0]["hash"])}));
      } else {
        // The manifest contradicts itself about the file: a failed check, nothing fetched or recorded.
        EXPECT_EQ(errors.rfind("Ошибка при проверке файла: ", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(fetched, 0u);
        EXPECT_FALSE(fs::exists(local));
        EXPECT_THAT(read_cache(game), ElementsAre());
        EXPECT_THAT(events->outline(), ElementsAreArray(kNothingToDownloadOutline));
      }
    }
  }
}

// "local_manifest.json" at the top of the game folder is the launcher's own file: an entry naming it, or a
// path below it, is no game file. It fails as a check, is never fetched or recorded, and the cache stays a
// file, so that the next update runs.
TEST(ManifestSync, AnEntryAtTheCacheFileOrBelowItIsNoGameFile) {
  for (const char* path : {"local_manifest.json", "./local_manifest.json", "local_manifest.json/",
                           "local_manifest.json/inner.bin", "local_manifest.json//deeper/inner.bin"}) {
    SCOPED_TRACE(path);
    ScratchDir scratch;
    const fs::path served = scratch.path() / "served";
    const fs::path game = scratch.path() / "game";
    write_file(served / "Tessaride.exe", "the game");
    write_file(served / "data/local_manifest.json", "a game file of that name, deeper down");
    SyncServer sync(served, {manifest_entry("Tessaride.exe", "the game"), manifest_entry(path, "not the cache"),
                             manifest_entry("data/local_manifest.json", "a game file of that name, deeper down")});
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      auto events = std::make_shared<EventRecorder>();
      ::testing::internal::CaptureStderr();
      auto result = run_update(sync.server, game, events);
      const std::string errors = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(errors.rfind("Ошибка при проверке файла: ", 0), 0u) << errors;
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
      // gets_under sorts what it finds: the files of both runs, fetched by the first one alone.
      EXPECT_THAT(gets_under(sync.server, "/files/"), ElementsAre("Tessaride.exe", "data/local_manifest.json"));
      EXPECT_TRUE(fs::is_regular_file(game / "local_manifest.json"));
      EXPECT_THAT(paths_of(read_cache(game)), ElementsAre("Tessaride.exe", "data/local_manifest.json"));
      EXPECT_THAT(files_below(game), ElementsAre("Tessaride.exe", "data/local_manifest.json", "local_manifest.json"));
    }
  }
}

TEST(ManifestSync, TheManifestIsUsedWhateverItsStatusButAnErrorPageEndsTheRun) {
  ScratchDir scratch;
  const fs::path game = scratch.path() / "game";
  {
    SyncServer sync(
        scratch.path(), nlohmann::json::array(), "success update",
        {{"GET /manifest.json", {{"status", 404}, {"json", {{"version", "1"}, {"files", nlohmann::json::array()}}}}}});
    ASSERT_TRUE(run_update(sync.server, game, std::make_shared<EventRecorder>()).ok());
  }
  write_file(game / "stays.txt", "x");
  SyncServer sync(scratch.path(), nlohmann::json::array(), "success update",
                  {{"GET /manifest.json", {{"status", 404}, {"body", "<html>Not Found</html>"}}}});
  auto events = std::make_shared<EventRecorder>();
  auto result = run_update(sync.server, game, events);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_THAT(events->outline(),
              ElementsAre("update_status: Запрос к серверу обновлений...", "update_status: Получение манифеста..."));
  EXPECT_TRUE(fs::exists(game / "stays.txt"));
}

// A manifest that is no JSON, although a loose reading would take it for one without files, whose clean-up
// would then delete every file of the game folder. It ends the run with the reader's failure text before
// the folder is touched.
TEST(ManifestSync, AManifestThatIsNotJsonEndsTheRunAndLeavesTheGameFolderAlone) {
  ScratchDir scratch;
  const fs::path game = scratch.path() / "game";
  write_file(game / "Tessaride.exe", "the game");
  write_file(game / "saves/player.sav", "the player's own file");
  write_file(game / "local_manifest.json", "[]");
  SyncServer sync(scratch.path(), nlohmann::json::array(), "success update",
                  {{"GET /manifest.json", {{"body", R"({"files":[],"version":"x":{}]})"}}}});
  auto events = std::make_shared<EventRecorder>();
  auto result = run_update(sync.server, game, events);
  EXPECT_FALSE(result.ok()) << result.value();
  if (!result.ok()) {
    EXPECT_EQ(result.error(),
              "[json.exception.parse_error.101] parse error at line 1, column 26: syntax error while parsing object - "
              "unexpected ':'; expected '}'");
  }
  EXPECT_THAT(events->outline(),
              ElementsAre("update_status: Запрос к серверу обновлений...", "update_status: Получение манифеста..."));
  EXPECT_THAT(files_below(game), ElementsAre("Tessaride.exe", "local_manifest.json", "saves/player.sav"));
  EXPECT_EQ(read_file(game / "saves/player.sav"), "the player's own file");
  EXPECT_EQ(read_file(game / "local_manifest.json"), "[]");
}

}  // namespace
}  // namespace launcher::testing
