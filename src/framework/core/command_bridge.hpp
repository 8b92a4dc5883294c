#pragma once
// The native end of the page's command bridge: reads one raw message, checks who sent it and whether the
// grant admits it, and routes it to a plugin or to the back end's command handler.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/core/bounded_json.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/permission_authority.hpp"
#include "framework/core/plugin.hpp"

namespace launcher::framework {

// Page messages larger than this are refused unread.
inline constexpr std::size_t kMaxBridgeMessage = 8 * 1024 * 1024;

struct BridgeMessage {
  std::string command;
  nlohmann::json args;
};

// A message is the JSON text {"cmd": <non-empty string>, "args": <object>} ("args" may be left out),
// nesting no deeper than kMaxJsonDepth, the message object counted: so every argument nests at most
// kMaxJsonDepth - 2 levels, and anything that copies, compares or writes one recurses no deeper.
Result<BridgeMessage> parse_bridge_message(std::string_view raw);

using CommandHandler = std::function<bool(Invocation&)>;

class CommandBridge {
 public:
  explicit CommandBridge(PermissionAuthority authority);
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  void add_plugin(Plugin& plugin);

  // Routes one call. Every call is answered exactly once (a refusal or not-found answer included), unless
  // the handler took it over.
  void route(Invocation call);

 private:
  PermissionAuthority authority_;
  CommandHandler handler_;
  std::map<std::string, Plugin*, std::less<>> groups_;
};

std::string permission_error(std::string_view command);

}  // namespace launcher::framework
