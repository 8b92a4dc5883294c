/*
 * Builds the launcher's resolved permission grant from fixed tables. build_grant turns every
 * command of each group in kAllowed into a "group|command" key with one entry built by
 * main_window_entry. It then adds a second, scoped entry to the four HTTP commands, registering
 * each scope number with a URL pattern made from api_base_url. It adds a second unscoped entry to
 * "os|locale" and a global "opener" scope for mailto, tel, http and https URLs. The later steps
 * look keys up with at(), so they must run after the table pass has created those keys.
 */
#include "package/packaged_grant.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "framework/core/permission_authority.hpp"

namespace launcher::package {
namespace {

using framework::GrantEntry;
using framework::PermissionAuthority;
using framework::ResolvedGrant;
using framework::Scope;

// One permission group: the prefix of every key built from it and the command names that follow
// the "|".
struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// Alphabetical by group, then by name.
const Group kAllowed[] = {
    {"app", {"bundle_type", "framework_version", "identifier", "name", "version"}},
    {"credentials", {"delete", "get", "set"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"upload", {"download", "upload"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "start_dragging",
      "theme",
      "title",
      "toggle_maximize"}},
};

// The HTTP client commands carry a second entry naming the scope of the API host.
const std::pair<std::string_view, std::uint64_t> kScopedHttp[] = {
    {"http|fetch", 1}, {"http|fetch_cancel", 2}, {"http|fetch_read_body", 3}, {"http|fetch_send", 4}};

// Every entry built here carries the window name "main"; only the optional scope number varies
// between calls.
GrantEntry main_window_entry(std::optional<std::uint64_t> scope = std::nullopt) {
  return GrantEntry{scope, {"main"}, {}, true};
}

}  // namespace

ResolvedGrant build_grant(const std::string& api_base_url) {
  ResolvedGrant grant;
  for (const auto& group : kAllowed) {
    for (auto command : group.commands) {
      // For example, group "app" and command "name" give the key "app|name".
      std::string key = std::string(group.name) + "|" + std::string(command);
      // emplace keeps the first value on a repeated key, so a command listed twice in a group
      // would still get just one entry.
      grant.allowed.emplace(std::move(key), std::vector<GrantEntry>{main_window_entry()});
    }
  }
  for (const auto& [command, scope] : kScopedHttp) {
    // at() throws std::out_of_range if the key is missing, so each kScopedHttp name must also be
    // listed under "http" in kAllowed. For example, "http|fetch" ends up with an unscoped entry
    // and an entry with scope 1.
    grant.allowed.at(std::string(command)).push_back(main_window_entry(scope));
    // Scope numbers 1 to 4 each map to a Scope whose one allowed rule is the literal URL pattern
    // of api_base_url; emplace would ignore a repeated number.
    grant.command_scopes.emplace(
        scope, Scope{{nlohmann::json{{"url", PermissionAuthority::literal_url_pattern(api_base_url)}}}, {}});
  }
  // This requires "os|locale" to be in the table, and leaves that key with two unscoped entries.
  grant.allowed.at("os|locale").push_back(main_window_entry());

  Scope opener;
  // Each pattern becomes its own allow rule, in the order given here.
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    opener.allow.push_back(nlohmann::json{{"url", pattern}});
  }
  grant.global_scopes.emplace("opener", std::move(opener));
  return grant;
}

}  // namespace launcher::package
