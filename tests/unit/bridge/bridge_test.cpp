/*
 * Tests how raw page messages become routed calls. parse_bridge_message rejects malformed,
 * oversized and too deeply nested JSON with a stated reason. CommandBridge routes each call by
 * whether the page is local, by what the packaged grant admits, and by command name. The
 * deep-message test runs the store and dialog plugins in a temporary folder to show that refusal
 * comes before any command reads its arguments, and that a value at the limit survives set, get
 * and save. A RecordingResponder collects each answer and must see exactly one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "framework/core/bounded_json.hpp"
#include "framework/core/command_bridge.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/plugins/store.hpp"
#include "package/packaged_grant.hpp"
#include "unit/recording_responder.hpp"

using namespace launcher::framework;

namespace {

// `levels` (at least one) arrays, one inside the other; with `objects`, objects under the key "a".
std::string nested(std::size_t levels, bool objects = false) {
  // The innermost pair counts as one level, and levels - 1 openers surround it: levels 3 gives
  // [[[]]], or {"a":{"a":{}}} with objects.
  std::string text;
  for (std::size_t i = 1; i < levels; ++i) text += objects ? "{\"a\":" : "[";
  text += objects ? "{}" : "[]";
  text.append(levels - 1, objects ? '}' : ']');
  return text;
}

// A message to `command` whose argument `key` (after `other_args`) makes the whole message nest `levels`
// deep: the message object and its arguments are two of them.
std::string nesting_message(const std::string& command, const std::string& other_args, const std::string& key,
                            std::size_t levels, bool objects = false) {
  // The message object and the args object are two levels, so the value nests levels - 2 deep;
  // levels 4 gives {"cmd":"c","args":{"k":[[]]}}.
  return "{\"cmd\":\"" + command + "\",\"args\":{" + other_args + "\"" + key + "\":" + nested(levels - 2, objects) +
         "}}";
}

TEST(BridgeMessage, MalformedMessagesAreRejected) {
  // A string value of kMaxBridgeMessage characters, so the JSON around it pushes the message past
  // the limit.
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
  // Each refusal is matched on a piece of its text, so extra detail around that piece is allowed.
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.raw);
    ASSERT_FALSE(parsed) << c.raw.substr(0, 60);
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
  }
  auto good = parse_bridge_message(R"({"cmd":"is_file_exist","args":{"path":"/"}})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->command, "is_file_exist");
  EXPECT_EQ(good->args["path"], "/");
  // A message with no args still gets an object for args.
  EXPECT_TRUE(parse_bridge_message(R"({"cmd":"event|listen"})")->args.is_object());
}

TEST(BridgeMessage, NestingPastTheLimitIsRefused) {
  const std::string refusal = "bridge message nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  const struct {
    const char* name;
    std::string raw;
    bool accepted;
  } cases[] = {
      {"arrays at the limit", nesting_message("store|set", "", "value", kMaxJsonDepth), true},
      {"objects at the limit", nesting_message("store|set", "", "value", kMaxJsonDepth, true), true},
      {"arrays one level past it", nesting_message("store|set", "", "value", kMaxJsonDepth + 1), false},
      {"objects one level past it", nesting_message("store|set", "", "value", kMaxJsonDepth + 1, true), false},
      {"100,000 levels", nesting_message("store|set", "", "value", 100'000), false},
      {"100,000 levels of objects", nesting_message("store|set", "", "value", 100'000, true), false},
      {"100,000 levels beside the arguments", "{\"cmd\":\"x\",\"args\":{},\"extra\":" + nested(100'000) + "}", false},
      // Reading stops at the first level past the limit, so the missing end is never reached.
      {"100,000 levels never closed", std::string(100'000, '['), false},
  };
  // An accepted message must keep args equal to a plain nlohmann parse, so the depth check alters
  // nothing it lets through.
  for (const auto& c : cases) {
    auto parsed = parse_bridge_message(c.raw);
    if (c.accepted) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
      EXPECT_EQ(parsed->args, nlohmann::json::parse(c.raw)["args"]) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), refusal) << c.name;
    }
  }
}

// Routes one call and returns its answer.
test::RecordingResponder::Answer route(CommandBridge& bridge, const std::string& command, bool local,
                                       const std::string& window = "main") {
  auto responder = std::make_shared<test::RecordingResponder>();
  // The window name fills both of the first two CallerInfo fields, and local fills the third.
  bridge.route(Invocation(command, nlohmann::json::object(), responder, CallerInfo{window, window, local, {}}));
  // Waits up to 100 ms; each call must then have exactly one answer.
  auto answer = responder->wait(std::chrono::milliseconds(100));
  EXPECT_TRUE(answer) << command;
  EXPECT_EQ(responder->count(), 1) << command;
  return answer.value_or(test::RecordingResponder::Answer{});
}

TEST(CommandBridge, RoutesByOriginGrantAndName) {
  // The grant is built for a remote origin. Commands it does not admit get permission_error before
  // any handler or plugin runs.
  CommandBridge bridge{PermissionAuthority(launcher::package::build_grant("https://api.example.test/"))};
  int backend_calls = 0;
  // The handler claims only is_file_exist. Returning false leaves other commands to the bridge's
  // own lookup, which gives the not-found text.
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
  // window|minimize from a window other than main is refused, just as it is from a remote page.
  EXPECT_EQ(route(bridge, "window|minimize", true, "other").text, permission_error("window|minimize"));
}

// What the page gets for one raw message, handed over as the application hands it over: a message that the
// parser refuses is answered with the refusal, any other becomes one routed call.
test::RecordingResponder::Answer deliver(CommandBridge& bridge, const std::string& raw) {
  auto responder = std::make_shared<test::RecordingResponder>();
  auto message = parse_bridge_message(raw);
  if (!message) {
    responder->reject(message.error());
  } else {
    bridge.route(Invocation(std::move(message->command), std::move(message->args), responder,
                            CallerInfo{"main", "main", true, {}}));
  }
  auto answer = responder->wait(std::chrono::seconds(20));
  EXPECT_TRUE(answer) << raw.substr(0, 60);
  EXPECT_EQ(responder->count(), 1) << raw.substr(0, 60);
  return answer.value_or(test::RecordingResponder::Answer{});
}

TEST(CommandBridge, ADeepMessageIsRefusedBeforeAnyCommandReadsIt) {
  std::string folder = (std::filesystem::temp_directory_path() / "bridge-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder, so folder then names it.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  auto store = store_plugin(folder);
  auto dialog = dialog_plugin();
  CommandBridge bridge{PermissionAuthority(launcher::package::build_grant("https://api.example.test/"))};
  bridge.add_plugin(*store);
  bridge.add_plugin(*dialog);
  // store|load answers with a resource id, which the later store calls pass as rid.
  const auto loaded = deliver(bridge, R"({"cmd":"store|load","args":{"path":"deep.dat"}})");
  ASSERT_TRUE(loaded.resolved) << loaded.text;
  // The shared argument text that store|set and store|get use to address that resource under the
  // key deep.
  const std::string key = "\"rid\":" + loaded.text + ",\"key\":\"deep\"";

  const std::string refusal = "bridge message nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  const struct {
    std::string raw;
    bool resolved;
    std::string text;
  } cases[] = {
      {nesting_message("store|set", key + ",", "value", 100'000), false, refusal},
      {nesting_message("dialog|open", "", "options", 100'000), false, refusal},
      {nesting_message("store|set", key + ",", "value", kMaxJsonDepth + 1), false, refusal},
      {nesting_message("dialog|open", "", "options", kMaxJsonDepth + 1), false, refusal},
      // At the limit the call reaches its command.
      {nesting_message("dialog|open", "", "options", kMaxJsonDepth), false,
       "invalid args `options` for command `dialog|open`: invalid type, expected an object"},
      {nesting_message("store|set", key + ",", "value", kMaxJsonDepth), true, "null"},
  };
  for (const auto& c : cases) {
    const auto answer = deliver(bridge, c.raw);
    EXPECT_EQ(answer.resolved, c.resolved) << c.raw.substr(0, 60);
    EXPECT_EQ(answer.text, c.text) << c.raw.substr(0, 60);
  }

  // The deepest value a message can carry is answered, saved and read back whole.
  const auto deepest = nlohmann::json::parse(nested(kMaxJsonDepth - 2));
  const auto got = deliver(bridge, "{\"cmd\":\"store|get\",\"args\":{" + key + "}}");
  ASSERT_TRUE(got.resolved) << got.text;
  // store|get answers with a two-element array: the value and true.
  EXPECT_EQ(nlohmann::json::parse(got.text), nlohmann::json::array({deepest, true}));
  const auto saved = deliver(bridge, "{\"cmd\":\"store|save\",\"args\":{\"rid\":" + loaded.text + "}}");
  EXPECT_TRUE(saved.resolved) << saved.text;
  auto on_disk = read_store_file(std::filesystem::path(folder) / "deep.dat");
  ASSERT_TRUE(on_disk) << on_disk.error();
  // read_store_file returns the saved file as JSON, which must hold the deepest value under deep
  // unchanged.
  EXPECT_EQ(on_disk.value(), nlohmann::json({{"deep", deepest}}));
  std::filesystem::remove_all(folder);
}

}  // namespace
