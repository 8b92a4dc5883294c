#pragma once
// A framework plugin: set up in registration order when the application is built, and optionally the
// answerer of one group of page commands ("group|name").
#include <string_view>

#include "base/result.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/permission_authority.hpp"

namespace launcher::framework {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // The command group the plugin answers; empty when it has no page commands.
  virtual std::string_view command_group() const { return {}; }
  // Runs while the application is built, before any window exists. A failure ends the build.
  virtual Status setup(App&) { return {}; }
  // Handles one admitted command of its group; false leaves it to the framework's not-found answer.
  virtual bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision& scope) {
    (void)command, (void)call, (void)scope;
    return false;
  }
};

}  // namespace launcher::framework
