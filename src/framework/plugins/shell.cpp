#include <gio/gio.h>

#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

bool shell_may_open(const std::string& uri) {
  for (const char* scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (uri.rfind(scheme, 0) == 0 && uri.size() > std::char_traits<char>::length(scheme)) return true;
  }
  return false;
}

bool open_in_default_browser(const std::string& uri) {
  if (!shell_may_open(uri)) return false;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

namespace {

class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  std::string_view command_group() const override { return "shell"; }
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    if (command != "open") return false;
    auto path = call.string_arg("path");
    if (!path) return call.reject(path.error()), true;
    if (!shell_may_open(path.value())) return call.reject("the address may not be opened: " + path.value()), true;
    if (!open_in_default_browser(path.value())) return call.reject("no program opens " + path.value()), true;
    call.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace launcher::framework
