/*
 * Turns a raw page message into a command name and an argument object, then routes the call. Names
 * without a '|' go to the back end's handler, and only from the embedded page. Names of the form
 * "group|name" must pass the permission authority and then reach the plugin registered for that
 * group. Refusals and unknown names are answered through the call's reject.
 */
#include "framework/core/command_bridge.hpp"

namespace launcher::framework {

std::string permission_error(std::string_view command) {
  return std::string(command) + " not allowed by the permission grant";
}

Result<BridgeMessage> parse_bridge_message(std::string_view raw) {
  if (raw.size() > kMaxBridgeMessage) {
    // The size is checked before any parsing, so an oversized text is never read.
    return Fail("bridge message of " + std::to_string(raw.size()) + " bytes exceeds the limit");
  }
  auto parsed = parse_bounded_json(raw);
  if (!parsed) {
    // A too-deep refusal reads, for example, "bridge message nests deeper than 64 levels".
    if (parsed.error() == JsonRefusal::kTooDeep) return Fail("bridge message " + too_deep_text());
    return Fail("bridge message is not JSON");
  }
  nlohmann::json& message = parsed.value();
  if (!message.is_object()) return Fail("bridge message is not an object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return Fail("bridge message has no command name");
  }
  // Arguments default to an empty object, so a message without "args" still gives json_arg an
  // object to search.
  BridgeMessage out{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_object()) return Fail("bridge message arguments of " + out.command + " are not an object");
    out.args = std::move(*args);
  }
  return out;
}

CommandBridge::CommandBridge(PermissionAuthority authority) : authority_(std::move(authority)) {}

void CommandBridge::add_plugin(Plugin& plugin) {
  // A plugin with an empty group can never be reached through the bridge. A second plugin with an
  // already registered group is not added, since emplace keeps the first.
  if (!plugin.command_group().empty()) groups_.emplace(std::string(plugin.command_group()), &plugin);
}

void CommandBridge::route(Invocation call) {
  const std::string command = call.command();
  const auto bar = command.find('|');
  if (bar == std::string::npos) {
    // The back end's own commands need no grant entry, but only the embedded page may call them.
    if (!call.caller().from_local_page) return call.reject(permission_error(command));
    if (handler_ && handler_(call)) return;
    return call.reject(not_found_error(command));
  }
  // The grant is checked before the plugin is looked up, so a command absent from the grant is
  // refused as not allowed even when no plugin would handle it.
  const auto decision = authority_.check(
      {command, call.caller().window_label, call.caller().webview_label, call.caller().from_local_page});
  if (!decision.allowed) return call.reject(permission_error(command));
  // For "fs|read", the group "fs" selects the plugin, and "read" is passed to it together with the
  // decision that carries the scopes.
  auto plugin = groups_.find(std::string_view(command).substr(0, bar));
  if (plugin != groups_.end() && plugin->second->handle(std::string_view(command).substr(bar + 1), call, decision)) {
    return;
  }
  call.reject(not_found_error(command));
}

}  // namespace launcher::framework
