#pragma once
// The framework plugins the launcher registers, in the order it registers them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace launcher::framework {

using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance);
std::unique_ptr<Plugin> os_plugin();
std::unique_ptr<Plugin> process_plugin();
std::unique_ptr<Plugin> updater_plugin();
std::unique_ptr<Plugin> shell_plugin();
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> http_plugin();
std::unique_ptr<Plugin> store_plugin();

// The shell's default address rule: only mailto:, tel:, http: and https: addresses are opened.
bool shell_may_open(const std::string& uri);
// Opens `uri` in the user's default program when the rule admits it; false otherwise.
bool open_in_default_browser(const std::string& uri);

}  // namespace launcher::framework
