#include <gtest/gtest.h>

#include "framework/core/command_bridge.hpp"
#include "package/grant.hpp"
#include "unit/recording_responder.hpp"

using namespace launcher::framework;

namespace {

TEST(BridgeMessage, MalformedMessagesAreRejected) {
  const std::string huge = "{\"cmd\":\"x\",\"args\":{\"a\":\"" + std::string(kMaxBridgeMessage, 'a') + "\"}}";
  const struct {
    std::string raw;
    const char* reason;
  } cases[] = {
      {"", "not JSON"},
      {"not json", "not JSON"},
      {"{\"cmd\":\"x\"", "not JSON"},
      {"[\"launch_game\", {}]", "not an object"},
      {"\"launch_game\"", "not an object"},
      {"{\"args\":{}}", "no command name"},
      {"{\"cmd\":7,\"args\":{}}", "no command name"},
      {"{\"cmd\":\"\",\"args\":{}}", "no command name"},
      {"{\"cmd\":\"launch_game\",\"args\":[1,2]}", "not an object"},
      {"{\"cmd\":\"launch_game\",\"args\":\"a\"}", "not an object"},
      {huge, "exceeds the limit"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.raw);
    ASSERT_FALSE(parsed) << c.raw.substr(0, 60);
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
  }
  auto good = parse_bridge_message(R"({"cmd":"is_file_exist","args":{"path":"/"}})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->command, "is_file_exist");
  EXPECT_EQ(good->args["path"], "/");
  EXPECT_TRUE(parse_bridge_message(R"({"cmd":"event|listen"})")->args.is_object());
}

// Routes one call and returns its answer.
test::RecordingResponder::Answer route(CommandBridge& bridge, const std::string& command, bool local,
                                       const std::string& window = "main") {
  auto responder = std::make_shared<test::RecordingResponder>();
  bridge.route(Invocation(command, nlohmann::json::object(), responder, CallerInfo{window, window, local, {}}));
  auto answer = responder->wait(std::chrono::milliseconds(100));
  EXPECT_TRUE(answer) << command;
  EXPECT_EQ(responder->count(), 1) << command;
  return answer.value_or(test::RecordingResponder::Answer{});
}

TEST(CommandBridge, RoutesByOriginGrantAndName) {
  CommandBridge bridge{PermissionAuthority(launcher::package::build_grant("https://api.example.test/"))};
  int backend_calls = 0;
  bridge.set_command_handler([&](Invocation& call) {
    if (call.command() != "is_file_exist") return false;
    ++backend_calls;
    call.resolve(true);
    return true;
  });

  EXPECT_TRUE(route(bridge, "is_file_exist", true).resolved);
  EXPECT_EQ(backend_calls, 1);

  const auto remote = route(bridge, "is_file_exist", false);
  EXPECT_FALSE(remote.resolved);
  EXPECT_EQ(backend_calls, 1) << "a remote page never reaches the back end";

  const auto unknown = route(bridge, "no_such_command", true);
  EXPECT_EQ(unknown.text, "command no_such_command not found");

  // Admitted by the grant but answered by no registered plugin: the framework's not-found text.
  EXPECT_EQ(route(bridge, "upload|upload", true).text, "command upload|upload not found");
  // Refused by the grant before any plugin runs.
  EXPECT_EQ(route(bridge, "process|restart", true).text, permission_error("process|restart"));
  EXPECT_EQ(route(bridge, "window|set_title", true).text, permission_error("window|set_title"));
  EXPECT_EQ(route(bridge, "window|minimize", false).text, permission_error("window|minimize"));
  EXPECT_EQ(route(bridge, "window|minimize", true, "other").text, permission_error("window|minimize"));
}

}  // namespace
