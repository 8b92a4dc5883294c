#pragma once
// The framework plugins the launcher registers, in the order it registers them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/plugin.hpp"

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
// Ours: the saved accounts' passwords in the user's protected storage.
std::unique_ptr<Plugin> credentials_plugin();

}  // namespace launcher::framework
