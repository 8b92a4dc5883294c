/*
 * Tests launcher::dispatch_command, which returns whether an invocation names one of its four
 * commands and, when it does, answers through the invocation's responder. Each test builds a Call,
 * dispatches it with kConfig and then reads the RecordingResponder: wait() yields the answer with
 * its resolved flag and text, and count() gives how many answers arrived. The cases show three
 * things. Argument checks reject before any command runs. is_file_exist answers before dispatch
 * returns. A background task that throws ends in exactly one rejection and one stderr line, and
 * later dispatches still work.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "launcher/commands/dispatch_command.hpp"
#include "unit/recording_responder.hpp"

using launcher::framework::CallerInfo;
using launcher::framework::Invocation;

namespace {

// No test here reaches the network: every call fails before any request.
const launcher::update::UpdateConfig kConfig{.api_base_url = "", .http = launcher::update::engine_http_settings("")};

// The responder is declared before invocation, so its default initializer runs first and the
// Invocation constructor receives a live pointer; swapping the two members would pass an empty
// pointer.
struct Call {
  std::shared_ptr<test::RecordingResponder> responder = std::make_shared<test::RecordingResponder>();
  Invocation invocation;
  Call(std::string name, nlohmann::json args, launcher::AppHandle app = {})
      : invocation(std::move(name), std::move(args), responder, CallerInfo{"main", "main", true, std::move(app)}) {}
};

// An event sink whose every emit throws.
class ThrowingSink final : public launcher::EventSink {
 public:
  explicit ThrowingSink(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  // Only reached when the thrower returns instead of throwing, which no case in this file does.
  launcher::Status emit(const std::string&, const nlohmann::json&) override {
    thrower_();
    return {};
  }

 private:
  std::function<void()> thrower_;
};

// Sixteen names, of which only the four exact spellings are handled; changes in case, separator, a
// trailing space, a dropped or added letter, and a prefix are all refused.
TEST(DispatchCommand, HandlesExactlyTheFourNames) {
  const struct {
    const char* name;
    bool handled;
  } cases[] = {
      {"launch_game", true},         {"is_file_exist", true},      {"uninstall_game", true},
      {"check_for_updates", true},   {"Launch_game", false},       {"launch_gamE", false},
      {"launch-game", false},        {"launch_game ", false},      {"launch_gam", false},
      {"is_file_exists", false},     {"IS_FILE_EXIST", false},     {"uninstall_gamf", false},
      {"check_for_update", false},   {"check_for_updatez", false}, {"", false},
      {"plugin:launch_game", false},
  };
  for (const auto& c : cases) {
    Call call(c.name, nlohmann::json::object());  // no arguments: a handled command rejects when reading
    // The return value is the "handled" flag; an unhandled invocation is given back to the caller
    // untouched.
    EXPECT_EQ(launcher::dispatch_command(call.invocation, kConfig), c.handled) << c.name;
    if (c.handled) {
      auto answer = call.responder->wait();
      ASSERT_TRUE(answer) << c.name;
      EXPECT_FALSE(answer->resolved) << c.name;
      // A rejection quotes the command name in backticks, for example "`is_file_exist`", which
      // distinguishes it from a key name.
      EXPECT_NE(answer->text.find(std::string("`") + c.name + "`"), std::string::npos) << answer->text;
    } else {
      // An unhandled name must not be answered, so the responder records zero answers.
      EXPECT_EQ(call.responder->count(), 0) << c.name << " must be released unanswered";
    }
  }
}

// Each case is missing one key or gives it the wrong JSON type, including a null for args and a
// string "true" for a boolean. The paths point at nothing, so if the command code ran, the text
// would describe a missing file instead of naming the key.
TEST(DispatchCommand, ArgumentErrorsNameKeyCommandAndReasonBeforeAnyCommandCode) {
  const struct {
    const char* name;
    nlohmann::json args;
    const char* key;
  } cases[] = {
      {"launch_game", {{"args", ""}}, "gamePath"},
      {"launch_game", {{"gamePath", 5}, {"args", ""}}, "gamePath"},
      {"launch_game", {{"gamePath", "/nonexistent"}}, "args"},
      {"launch_game", {{"gamePath", "/nonexistent"}, {"args", nullptr}}, "args"},
      {"is_file_exist", {{"path", true}}, "path"},
      {"uninstall_game", {{"gameDirectory", {1, 2}}}, "gameDirectory"},
      {"check_for_updates", {{"clientVersion", "0.0.0"}, {"isChecking", false}}, "gameDirectory"},
      {"check_for_updates", {{"gameDirectory", "/nonexistent/x"}, {"isChecking", false}}, "clientVersion"},
      {"check_for_updates",
       {{"gameDirectory", "/nonexistent/x"}, {"clientVersion", "0.0.0"}, {"isChecking", "true"}},
       "isChecking"},
  };
  for (const auto& c : cases) {
    Call call(c.name, c.args);
    ASSERT_TRUE(launcher::dispatch_command(call.invocation, kConfig));
    auto answer = call.responder->wait();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_FALSE(answer->resolved);
    EXPECT_NE(answer->text.find(std::string("`") + c.key + "`"), std::string::npos) << answer->text;
    // The rejection names both the key in backticks and the command.
    EXPECT_NE(answer->text.find(c.name), std::string::npos) << answer->text;
    // Exactly one answer per call, so a rejected argument is never answered a second time.
    EXPECT_EQ(call.responder->count(), 1);
  }
}

// The extra "unread" key shows that unknown keys are ignored. An empty path answers "false", and
// the text is a JSON boolean.
TEST(DispatchCommand, IsFileExistAnswersOnTheCallingThread) {
  const struct {
    const char* path;
    const char* answer;
  } cases[] = {{"", "false"}, {"/", "true"}, {"/proc/self/status", "true"}, {"/nonexistent/file", "false"}};
  for (const auto& c : cases) {
    Call call("is_file_exist", {{"path", c.path}, {"unread", 1}});
    ASSERT_TRUE(launcher::dispatch_command(call.invocation, kConfig));
    // Counted before wait(), so the answer must already be in the responder when dispatch_command
    // returns.
    ASSERT_EQ(call.responder->count(), 1) << "answered before dispatch returns";
    auto answer = call.responder->wait();
    EXPECT_TRUE(answer->resolved);
    EXPECT_EQ(answer->text, c.answer) << c.path;
  }
}

// The update command's first status is emitted on its task before any request, so a throwing sink ends the
// task by an exception there.
TEST(DispatchCommand, ATaskThatThrowsRejectsItsCallOnceAndTheProcessGoesOn) {
  const struct {
    const char* name;
    std::function<void()> thrower;
    const char* rejection;
  } cases[] = {
      {"a standard exception", [] { throw std::runtime_error("listener gone"); },
       "background task failed: listener gone"},
      {"any other exception", [] { throw 42; }, "background task failed: unknown exception"},
  };
  for (const auto& c : cases) {
    // The game directory exists, so every argument passes and the task reaches its first emit,
    // where the sink throws.
    Call call("check_for_updates",
              {{"gameDirectory", ::testing::TempDir()}, {"clientVersion", "0.0.0"}, {"isChecking", false}},
              launcher::AppHandle(std::make_shared<ThrowingSink>(c.thrower)));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(launcher::dispatch_command(call.invocation, kConfig));
    auto answer = call.responder->wait();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_FALSE(answer->resolved) << c.name;
    EXPECT_EQ(answer->text, c.rejection);
    // The same rejection text is also logged once, prefixed with the command name and ended by a
    // newline.
    EXPECT_EQ(log, std::string("command check_for_updates: ") + c.rejection + "\n");
    // Exactly one answer even though the task died with an exception.
    EXPECT_EQ(call.responder->count(), 1) << c.name;
  }

  // Both kinds of command are still served: one on a task, one on the calling thread.
  Call uninstall("uninstall_game", {{"gameDirectory", "/nonexistent/launcher-test-folder"}});
  // Removing a folder that does not exist resolves with the JSON text null.
  ASSERT_TRUE(launcher::dispatch_command(uninstall.invocation, kConfig));
  auto removed = uninstall.responder->wait();
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->resolved);
  EXPECT_EQ(removed->text, "null");
  Call exists("is_file_exist", {{"path", "/"}});
  ASSERT_TRUE(launcher::dispatch_command(exists.invocation, kConfig));
  // is_file_exist still answers synchronously after the failed tasks.
  EXPECT_EQ(exists.responder->count(), 1);
}

}  // namespace
