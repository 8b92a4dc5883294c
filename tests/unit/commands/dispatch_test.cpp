#include <gtest/gtest.h>

#include "launcher/commands/dispatch_command.hpp"
#include "unit/recording_responder.hpp"

using launcher::framework::CallerInfo;
using launcher::framework::Invocation;

namespace {

// No test here reaches the network: every call fails before any request.
const launcher::update::UpdateConfig kConfig{};

struct Call {
  std::shared_ptr<test::RecordingResponder> responder = std::make_shared<test::RecordingResponder>();
  Invocation invocation;
  Call(std::string name, nlohmann::json args)
      : invocation(std::move(name), std::move(args), responder, CallerInfo{"main", "main", true, {}}) {}
};

TEST(DispatchCommand, HandlesExactlyTheFourNames) {
  const struct {
    const char* name;
    bool handled;
  } cases[] = {
      {"launch_game", true},        {"is_file_exist", true},     {"uninstall_game", true},
      {"check_for_updates", true},  {"Launch_game", false},      {"launch_gamE", false},
      {"launch-game", false},       {"launch_game ", false},     {"launch_gam", false},
      {"is_file_exists", false},    {"IS_FILE_EXIST", false},    {"uninstall_gamf", false},
      {"check_for_update", false},  {"check_for_updatez", false}, {"", false},
      {"plugin:launch_game", false},
  };
  for (const auto& c : cases) {
    Call call(c.name, nlohmann::json::object());  // no arguments: a handled command rejects when reading
    EXPECT_EQ(launcher::dispatch_command(call.invocation, kConfig), c.handled) << c.name;
    if (c.handled) {
      auto answer = call.responder->wait();
      ASSERT_TRUE(answer) << c.name;
      EXPECT_FALSE(answer->resolved) << c.name;
      EXPECT_NE(answer->text.find(std::string("`") + c.name + "`"), std::string::npos) << answer->text;
    } else {
      EXPECT_EQ(call.responder->count(), 0) << c.name << " must be released unanswered";
    }
  }
}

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
      {"check_for_updates", {{"gameDirectory", "/nonexistent/x"}, {"clientVersion", "0.0.0"}, {"isChecking", "true"}},
       "isChecking"},
  };
  for (const auto& c : cases) {
    Call call(c.name, c.args);
    ASSERT_TRUE(launcher::dispatch_command(call.invocation, kConfig));
    auto answer = call.responder->wait();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_FALSE(answer->resolved);
    EXPECT_NE(answer->text.find(std::string("`") + c.key + "`"), std::string::npos) << answer->text;
    EXPECT_NE(answer->text.find(c.name), std::string::npos) << answer->text;
    EXPECT_EQ(call.responder->count(), 1);
  }
}

TEST(DispatchCommand, IsFileExistAnswersOnTheCallingThread) {
  const struct {
    const char* path;
    const char* answer;
  } cases[] = {{"", "false"}, {"/", "true"}, {"/proc/self/status", "true"}, {"/nonexistent/file", "false"}};
  for (const auto& c : cases) {
    Call call("is_file_exist", {{"path", c.path}, {"unread", 1}});
    ASSERT_TRUE(launcher::dispatch_command(call.invocation, kConfig));
    ASSERT_EQ(call.responder->count(), 1) << "answered before dispatch returns";
    auto answer = call.responder->wait();
    EXPECT_TRUE(answer->resolved);
    EXPECT_EQ(answer->text, c.answer) << c.path;
  }
}

}  // namespace
