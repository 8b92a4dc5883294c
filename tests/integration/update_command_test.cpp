// The update command's own course: the up-to-date path, the request it sends, and every rejection of the
// server's answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/update_fixture.hpp"

namespace launcher::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives the update command against a scripted GameServer: each test sets a scenario or a route
// for POST /game/GetUpdateV2, runs run_update in a ScratchDir, and checks the result text, the
// event outline an EventRecorder collected, and the requests the server logged. A plain "success"
// answer takes the up-to-date path: three statuses, then completion with the answer's version. The
// version is empty when it is absent or null, and extra fields such as ReturnCode and Cash change
// nothing. Rejections of the answer stop after the first status event.
TEST(UpdateCommand, UpToDateEmitsReadyAndCompletesWithTheVersion) {
  struct Case {
    nlohmann::json extra;
    std::string version_text;
  };
  for (const Case& c : {Case{{{"version", "1.4.2"}}, "1.4.2"}, Case{{}, ""}, Case{{{"version", nullptr}}, ""},
                        Case{{{"version", "1.4.2"}, {"ReturnCode", 2003}, {"Cash", {1, 2}}}, "1.4.2"}}) {
    SCOPED_TRACE(c.extra.dump());
    GameServer server(nlohmann::json{{"update", answer("success", c.extra)}});
    ScratchDir scratch;
    auto events = std::make_shared<EventRecorder>();
    auto result = run_update(server, scratch.path(), events);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "Обновление до версии " + c.version_text + " завершено");
    EXPECT_THAT(
        events->outline(),
        ElementsAre("update_status: Запрос к серверу обновлений...", "update_status: У вас последняя версия игры.",
                    "update_status: Готово к запуску!", "update_complete: " + c.version_text));
  }
}

// Between the two runs Tessaride.exe appears and the last argument turns true, and isInstall and
// isChecking both go from false to true. The version string, ß included, is sent unchanged. The
// first run must also create the nested Games/Velmorra folder.
TEST(UpdateCommand, SendsPresenceOfTheGameAndCreatesAMissingFolder) {
  GameServer server(nlohmann::json{{"update", answer("success")}});
  ScratchDir scratch;
  const fs::path game_dir = scratch.path() / "Games" / "Velmorra";

  ASSERT_TRUE(run_update(server, game_dir, std::make_shared<EventRecorder>(), "0.0.0", false).ok());
  EXPECT_TRUE(fs::is_directory(game_dir));

  write_file(game_dir / "Tessaride.exe", "game");
  ASSERT_TRUE(run_update(server, game_dir, std::make_shared<EventRecorder>(), "2.1.0-ß", true).ok());

  const auto requests = update_requests(server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  // The body is compared as exact text, so key order and spacing are part of what is checked.
  EXPECT_EQ(requests[0]["body"], R"({"isInstall":false,"version":"0.0.0","isChecking":false})");
  EXPECT_EQ(requests[1]["body"], R"({"isInstall":true,"version":"2.1.0-ß","isChecking":true})");
}

TEST(UpdateCommand, EventsThatCannotBeEmittedDoNotStopTheRun) {
  GameServer server(nlohmann::json{{"update", answer("success", {{"version", "3"}})}});
  ScratchDir scratch;
  // With fail_emits every emit reports failure, yet the run still succeeds and the recorder still
  // lists each event it was asked to emit.
  auto events = std::make_shared<EventRecorder>(/*fail_emits=*/true);
  auto result = run_update(server, scratch.path(), events);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), "Обновление до версии 3 завершено");
  EXPECT_EQ(events->outline().back(), "update_complete: 3");
}

TEST(UpdateCommand, RejectsAnswersThatNameNoUsablePath) {
  struct Case {
    nlohmann::json route;
    std::string rejection;
  };
  const std::string page = "<html><body>nothing here</body></html>";
  // msg is matched exactly, so "Success" and "success " are unknown. Install and full-client
  // answers need url. Update and files-check answers need manifest_url, then base_url, and a null
  // counts as absent. With neither URL given, the manifest one is reported. A status of 599 has no
  // reason phrase, so the text shows "599 .".
  const std::vector<Case> cases = {
      {{{"json", {{"msg", "success"}, {"Return", false}, {"ReturnCode", -1}}}}, "API вернуло ошибку (код: -1)"},
      {{{"json", answer("Success")}}, "Неизвестный ответ от API: Success"},
      {{{"json", answer("success ")}}, "Неизвестный ответ от API: success "},
      {{{"json", answer("")}}, "Неизвестный ответ от API: "},
      {{{"json", answer("success install", {{"url", nullptr}, {"manifest_url", "https://x/m"}})}},
       "API не предоставило URL для скачивания архива"},
      {{{"json", answer("success update full client")}}, "API не предоставило URL для скачивания архива"},
      {{{"json", answer("success update")}}, "API не предоставило URL манифеста"},
      {{{"json", answer("success update", {{"base_url", "https://x/"}})}}, "API не предоставило URL манифеста"},
      {{{"json", answer("success update", {{"manifest_url", "https://x/m"}})}}, "API не предоставило базовый URL"},
      {{{"json", answer("success client files check", {{"manifest_url", "https://x/m"}, {"base_url", nullptr}})}},
       "API не предоставило базовый URL"},
      {{{"status", 404}, {"headers", {{"Content-Type", "text/html"}}}, {"body", page}},
       "Сервер вернул ошибку: 404 Not Found. Тело ответа: " + page},
      {{{"status", 599}, {"body", "x"}}, "Сервер вернул ошибку: 599 . Тело ответа: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route.dump());
    GameServer server(nlohmann::json{{"routes", {{"POST /game/GetUpdateV2", c.route}}}});
    ScratchDir scratch;
    auto events = std::make_shared<EventRecorder>();
    auto result = run_update(server, scratch.path(), events);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.rejection);
    EXPECT_THAT(events->outline(), ElementsAre("update_status: Запрос к серверу обновлений..."));
    // A single logged request means the rejection came before any manifest or archive fetch.
    EXPECT_EQ(server.requests().size(), 1u) << "no path may run";
  }
}

TEST(UpdateCommand, UnreadableAnswersAndBrokenConnectionsAreRejectedWithTheirPrefix) {
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {{{"body", ""}}, "Не удалось прочитать ответ сервера: "},
      {{{"body", "not json"}}, "Не удалось прочитать ответ сервера: "},
      {{{"json", {{"msg", "success"}, {"Return", true}}}}, "Не удалось прочитать ответ сервера: "},
      {{{"json", {{"msg", "success"}, {"Return", "true"}, {"ReturnCode", 0}}}}, "Не удалось прочитать ответ сервера: "},
      {{{"faults", "drop"}}, "Ошибка сети: "},
  };
  // Only the prefix is fixed; the rest comes from the parser or network client, so the test checks
  // just that some text follows. A Return without ReturnCode, or a Return given as a string, makes
  // the answer unreadable.
  for (const auto& [route, prefix] : cases) {
    SCOPED_TRACE(route.dump());
    GameServer server(nlohmann::json{{"routes", {{"POST /game/GetUpdateV2", route}}}});
    ScratchDir scratch;
    auto events = std::make_shared<EventRecorder>();
    auto result = run_update(server, scratch.path(), events);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
    EXPECT_GT(result.error().size(), prefix.size()) << "the client's description follows the prefix";
    EXPECT_THAT(events->outline(), ElementsAre("update_status: Запрос к серверу обновлений..."));
  }
}

// A plain file stands where a parent folder must go, so creating the game folder fails with the OS
// error text. No event and no request follow, which shows the folder is made before the request is
// sent.
TEST(UpdateCommand, AGameFolderThatCannotBeCreatedRejectsBeforeTheRequest) {
  GameServer server(nlohmann::json{{"update", answer("success")}});
  ScratchDir scratch;
  write_file(scratch.path() / "plain-file", "x");
  auto events = std::make_shared<EventRecorder>();
  auto result = run_update(server, scratch.path() / "plain-file" / "Velmorra", events);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace launcher::testing
