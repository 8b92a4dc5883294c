// The page's update call is answered, and the process goes on, whatever fails or throws on the way: a
// listener of any of the five events that throws (on the command's task, inside a transfer's callback, on
// the blocking pool, in the hashing reporter), and an unpacked file that cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <stdexcept>

#include "framework/core/invocation.hpp"
#include "integration/update_fixture.hpp"
#include "launcher/commands/dispatch_command.hpp"
#include "unit/recording_responder.hpp"

namespace launcher::testing {
namespace {

constexpr const char* kThrown = "the listener broke";

// Records every event, then throws out of each emit of one event name.
class ThrowingRecorder final : public EventRecorder {
 public:
  explicit ThrowingRecorder(std::string event) : event_(std::move(event)) {}
  Status emit(const std::string& event, const nlohmann::json& payload) override {
    (void)EventRecorder::emit(event, payload);
    if (event == event_) throw std::runtime_error(kThrown);
    return {};
  }

 private:
  std::string event_;
};

struct CallEnd {
  std::optional<::test::RecordingResponder::Answer> answer;
  int answers = 0;
  std::string stderr_text;
};

// One check_for_updates call of the page, through the command handler, waited for.
CallEnd call_update(const GameServer& server, const fs::path& game_dir, std::shared_ptr<EventSink> events) {
  auto responder = std::make_shared<::test::RecordingResponder>();
  framework::Invocation call("check_for_updates",
                             {{"gameDirectory", game_dir.string()}, {"clientVersion", "1.0.0"}, {"isChecking", true}},
                             responder, framework::CallerInfo{"main", "main", true, AppHandle(std::move(events))});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(dispatch_command(call, engine_config(server)));
  CallEnd end;
  end.answer = responder->wait(std::chrono::seconds(30));
  end.stderr_text = ::testing::internal::GetCapturedStderr();
  end.answers = responder->count();
  return end;
}

// The server's faults for a body of `size` bytes: with `slow`, it takes about a second, so that the download
// reports progress before it ends (the tracker reports at most every 500 ms).
nlohmann::json body_faults(std::uintmax_t size, bool slow) {
  if (!slow) return nlohmann::json::array();
  return nlohmann::json::array({"drip:" + std::to_string(size)});
}

nlohmann::json install_scenario(const GameServer& server, const fs::path& zip, bool slow = false) {
  return {{"update", answer("success install", {{"url", server.url("/game.zip")}})},
          {"routes",
           {{"GET /game.zip", {{"body_file", zip.string()}, {"faults", body_faults(fs::file_size(zip), slow)}}}}}};
}

// A manifest of one file, "new.bin", served with `content`.
nlohmann::json sync_scenario(const GameServer& server, const std::string& content, bool slow) {
  const nlohmann::json files = nlohmann::json::array({manifest_entry("new.bin", content)});
  return {{"update", answer("success update",
                            {{"manifest_url", server.url("/manifest.json")}, {"base_url", server.url("/files/")}})},
          {"routes",
           {{"GET /manifest.json", {{"json", {{"version", "2.0.0"}, {"files", files}}}}},
            {"GET /files/new.bin", {{"body", content}, {"faults", body_faults(content.size(), slow)}}}}}};
}

TEST(AnsweredCall, AListenerThatThrowsRejectsTheCallAndTheProcessGoesOn) {
  ScratchDir scratch;
  make_zip(scratch.path() / "game.zip", {{"Tessaride.exe", "game"}, {"data/a.bin", "a"}});
  const std::string content(8000, 'n');
  const std::string task_failed = framework::task_failed_error(kThrown);
  const std::string task_log = "command check_for_updates: " + task_failed + "\n";
  struct Case {
    const char* event;
    const char* path;  // "up to date", "full client" or "manifest"
    bool slow;         // the body takes long enough for progress reports
    std::string rejection;
    std::string last_status;
    std::vector<std::string> files_left;  // in the game folder afterwards
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      // On the command's own task: the first status, before any request.
      {"update_status", "full client", false, task_failed, "Запрос к серверу обновлений...", {}, task_log},
      // Inside the transfer's write callback: the transfer fails with the text, the archive stays.
      {"download_progress", "full client", true, kThrown, "Скачивание полного клиента...", {"game_install.zip"}, ""},
      // On the blocking pool, after the first entry: the failed job's text.
      {"unzip_progress",
       "full client",
       false,
       "background task failed",
       "Распаковка архива...",
       {"Tessaride.exe", "game_install.zip"},
       ""},
      // In the hashing reporter, a task of its own.
      {"hashing_progress", "manifest", false, "background task failed", "Проверка локальных файлов...", {}, ""},
      // Inside a download job's callback, which fails that file (and deletes it), then again on the task for
      // the final progress.
      {"download_progress",
       "manifest",
       true,
       task_failed,
       "Скачивание обновлений...",
       {},
       std::string("Ошибка скачивания файла: ") + kThrown + "\n" + task_log},
      // The last event of a run that has otherwise ended well.
      {"update_complete", "up to date", false, task_failed, "Готово к запуску!", {}, task_log},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " on the " + c.path + " path");
    const fs::path game_dir = scratch.path() / "game";
    fs::remove_all(game_dir);
    GameServer server;
    if (std::string_view(c.path) == "full client")
      server.set_scenario(install_scenario(server, scratch.path() / "game.zip", c.slow));
    else if (std::string_view(c.path) == "manifest")
      server.set_scenario(sync_scenario(server, content, c.slow));
    else
      server.set_scenario({{"update", answer("success", {{"version", "2.0.0"}})}});
    auto events = std::make_shared<ThrowingRecorder>(c.event);

    const CallEnd end = call_update(server, game_dir, events);
    ASSERT_TRUE(end.answer) << "the call was not answered";
    EXPECT_FALSE(end.answer->resolved);
    EXPECT_EQ(end.answer->text, c.rejection);
    EXPECT_EQ(end.answers, 1);

    const auto outline = events->outline();
    const std::string last_status = *std::find_if(
        outline.rbegin(), outline.rend(), [](const std::string& line) { return line.starts_with("update_status: "); });
    EXPECT_EQ(last_status, "update_status: " + c.last_status);
    if (std::string_view(c.event) != "update_complete") {
      EXPECT_TRUE(events->payloads("update_complete").empty());
    }
    EXPECT_EQ(files_below(game_dir), c.files_left);
    EXPECT_EQ(end.stderr_text, c.stderr_text);
  }
}

TEST(AnsweredCall, AnUnpackedFileThatCannotBeWrittenRejectsTheCallAndTheProcessGoesOn) {
  ScratchDir scratch;
  const fs::path disk = scratch.path() / "disk";
  ScopedMount small(disk, "tmpfs", "tmpfs", 0, "size=256k");
  if (!small.ok()) GTEST_SKIP() << "cannot mount a file system here: " << small.error();
  // Stored entries: the archive takes the room of its content, so it fits and the unpacked copy does not.
  make_zip(scratch.path() / "game.zip", {{"Tessaride.exe", std::string(160 * 1024, 'g')}});
  GameServer server;
  server.set_scenario(install_scenario(server, scratch.path() / "game.zip"));
  auto events = std::make_shared<EventRecorder>();

  const CallEnd end = call_update(server, disk / "game", events);
  ASSERT_TRUE(end.answer) << "the call was not answered";
  EXPECT_FALSE(end.answer->resolved);
  EXPECT_EQ(end.answer->text, "No space left on device (os error 28)");
  EXPECT_EQ(end.answers, 1);
  EXPECT_EQ(events->outline().back(), "update_status: Распаковка архива...");
  EXPECT_TRUE(fs::exists(disk / "game/game_install.zip")) << "a failed unpack leaves the archive";

  // The next call is served as usual.
  server.set_scenario({{"update", answer("success")}});
  const CallEnd next = call_update(server, scratch.path() / "game", std::make_shared<EventRecorder>());
  ASSERT_TRUE(next.answer);
  EXPECT_TRUE(next.answer->resolved);
  EXPECT_EQ(next.answer->text, "\"Обновление до версии  завершено\"");
}

}  // namespace
}  // namespace launcher::testing
