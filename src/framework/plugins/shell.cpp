/*
 * Handles "shell|open": takes the "path" argument, asks the platform whether that address may be
 * opened, and passes it to the default browser, rejecting at the first failing step and resolving
 * with null otherwise.
 */
#include "framework/platform/app_platform.hpp"
#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

namespace {

class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  std::string_view command_group() const override { return "shell"; }
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    if (command != "open") return false;
    auto path = call.string_arg("path");
    // The comma operator returns true after rejecting, because the command was claimed even though
    // it failed.
    if (!path) return call.reject(path.error()), true;
    if (!platform::shell_may_open(path.value()))
      return call.reject("the address may not be opened: " + path.value()), true;
    if (!platform::open_in_default_browser(path.value())) return call.reject("no program opens " + path.value()), true;
    call.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace launcher::framework
