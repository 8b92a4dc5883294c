// The full-client install: the archive is streamed into the game folder, unpacked there and deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/update_fixture.hpp"

namespace launcher::testing {
namespace {

using ::testing::ElementsAre;

// The default path matches the folder that the tests serve under /files/.
nlohmann::json install_answer(const GameServer& server, const std::string& path = "/files/game.zip") {
  return answer("success install", {{"version", "2.0.0"}, {"url", server.url(path)}});
}

TEST(FullInstall, UnpacksIntoTheGameFolderOverwritesAndDeletesTheArchive) {
  ScratchDir scratch;
  const fs::path served = scratch.path() / "served";
  const fs::path game_dir = scratch.path() / "game";
  const std::string big(40000, 'z');
  // Beside the game file, the archive holds an entry named "../escape.txt", a folder entry and a
  // 40000-byte file two folders deep.
  make_zip(served / "game.zip",
           {{"Tessaride.exe", "new game"}, {"../escape.txt", "out"}, {"data/", ""}, {"data/sub/a.bin", big}});
  write_file(game_dir / "Tessaride.exe", "old game");
  write_file(game_dir / "keep.txt", "mine");
  // A leftover archive at the download target, larger than the new one; the run has to write over
  // it and then delete it.
  write_file(game_dir / "game_install.zip", std::string(100000, 'x'));  // left by an interrupted install

  // Dripping the body makes the tracker report between the first and the last byte.
  GameServer server(nlohmann::json::object(), served);
  server.set_scenario(
      {{"update", install_answer(server)},
       {"static", {{"/files/", served.string()}}},
       {"routes",
        {{"GET /files/game.zip", {{"body_file", (served / "game.zip").string()}, {"faults", "drip:40000"}}}}}});
  auto events = std::make_shared<EventRecorder>();
  auto result = run_update(server, game_dir, events);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "Обновление до версии 2.0.0 завершено");

  // Every download_progress report collapses into one outline line, so the expected order does not
  // depend on timing.
  EXPECT_THAT(
      events->outline(),
      ElementsAre("update_status: Запрос к серверу обновлений...", "update_status: Скачивание полного клиента...",
                  "download_progress", "update_status: Распаковка архива...", R"(unzip_progress: {"progress":25.0})",
                  R"(unzip_progress: {"progress":75.0})", R"(unzip_progress: {"progress":100.0})",
                  "update_status: Готово к запуску!", "update_complete: 2.0.0"));

  const std::uint64_t size = fs::file_size(served / "game.zip");
  const auto progress = events->payloads("download_progress");
  // The drip has to give at least one throttled report besides the final one.
  ASSERT_GE(progress.size(), 2u) << "at least one throttled report before the final one";
  // Every report except the final one must satisfy progress = downloaded / total * 100; for
  // example, half the archive downloaded gives 50.0.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    const auto& p = progress[i];
    ASSERT_TRUE(p["progress"].is_number_float() && p["speed"].is_number_float()) << p.dump();
    ASSERT_TRUE(p["downloaded"].is_number_unsigned() && p["total"].is_number_unsigned()) << p.dump();
    EXPECT_EQ(p["total"], size);
    EXPECT_DOUBLE_EQ(p["progress"].get<double>(), p["downloaded"].get<double>() / static_cast<double>(size) * 100);
    EXPECT_GT(p["speed"].get<double>(), 0.0);
  }
  // The final report is fixed: 100 percent, all bytes, and a speed of 0.
  EXPECT_EQ(progress.back(),
            (nlohmann::json{{"progress", 100.0}, {"downloaded", size}, {"total", size}, {"speed", 0.0}}));

  EXPECT_EQ(read_file(game_dir / "Tessaride.exe"), "new game");
  EXPECT_EQ(read_file(game_dir / "data/sub/a.bin"), big);
  EXPECT_EQ(read_file(game_dir / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(game_dir / "game_install.zip"));
  // The "../escape.txt" entry was not written into the folder above the game folder.
  EXPECT_FALSE(fs::exists(scratch.path() / "escape.txt"));
}

TEST(FullInstall, WithoutAContentLengthNoDownloadProgressIsEmitted) {
  ScratchDir scratch;
  make_zip(scratch.path() / "game.zip", {{"Tessaride.exe", "game"}});
  GameServer server;
  server.set_scenario(
      {{"update", answer("success update full client", {{"url", server.url("/game.zip")}})},
       {"routes",
        {{"GET /game.zip", {{"body_file", (scratch.path() / "game.zip").string()}, {"faults", "no_length"}}}}}});
  auto events = std::make_shared<EventRecorder>();
  ASSERT_TRUE(run_update(server, scratch.path() / "game", events).ok());
  // Without a length there is no total, so the outline has no download_progress line; the answer
  // carries no version, so update_complete has empty text.
  EXPECT_THAT(
      events->outline(),
      ElementsAre("update_status: Запрос к серверу обновлений...", "update_status: Скачивание полного клиента...",
                  "update_status: Распаковка архива...", R"(unzip_progress: {"progress":100.0})",
                  "update_status: Готово к запуску!", "update_complete: "));
  EXPECT_EQ(read_file(scratch.path() / "game/Tessaride.exe"), "game");
}

TEST(FullInstall, AnEmptyArchiveUnpacksNothingAndIsDeleted) {
  ScratchDir scratch;
  make_zip(scratch.path() / "served/game.zip", {});
  ASSERT_TRUE(fs::exists(scratch.path() / "served/game.zip"));
  GameServer server(nlohmann::json::object(), scratch.path() / "served");
  server.set_scenario(
      {{"update", install_answer(server)}, {"static", {{"/files/", (scratch.path() / "served").string()}}}});
  auto events = std::make_shared<EventRecorder>();
  ASSERT_TRUE(run_update(server, scratch.path() / "game", events).ok());
  // With no entries, no unzip_progress is sent, not even one at 100.
  EXPECT_TRUE(events->payloads("unzip_progress").empty());
  EXPECT_FALSE(fs::exists(scratch.path() / "game/game_install.zip"));
}

// A failed install leaves its last status shown, emits no completion and keeps what it had written.
TEST(FullInstall, FailuresEndTheRunWithTheTextOfTheFailedStep) {
  struct Case {
    const char* name;
    nlohmann::json route;
    std::string last_status;
    bool archive_left;
  };
  ScratchDir scratch;
  make_zip(scratch.path() / "game.zip", {{"Tessaride.exe", std::string(50000, 'g')}});
  const std::string zip = (scratch.path() / "game.zip").string();
  // The 404 body is saved as the archive and fails only when unpacked, so it leaves the archive
  // behind; the cut body fails during the download and leaves the partial archive; the dropped
  // answer leaves no archive at all.
  const std::vector<Case> cases = {
      {"error page", {{"status", 404}, {"body", "<html>Not Found</html>"}}, "Распаковка архива...", true},
      {"cut body", {{"body_file", zip}, {"faults", "cut_after:1000"}}, "Скачивание полного клиента...", true},
      {"no answer", {{"faults", "drop"}}, "Скачивание полного клиента...", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game_dir = scratch.path() / c.name;
    GameServer server;
    server.set_scenario({{"update", install_answer(server)}, {"routes", {{"GET /files/game.zip", c.route}}}});
    auto events = std::make_shared<EventRecorder>();
    auto result = run_update(server, game_dir, events);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
    const auto outline = events->outline();
    EXPECT_EQ(outline.back(), "update_status: " + c.last_status);
    EXPECT_TRUE(events->payloads("update_complete").empty());
    EXPECT_EQ(fs::exists(game_dir / "game_install.zip"), c.archive_left);
    // In no case was the game file unpacked.
    EXPECT_FALSE(fs::exists(game_dir / "Tessaride.exe"));
  }
}

}  // namespace
}  // namespace launcher::testing
