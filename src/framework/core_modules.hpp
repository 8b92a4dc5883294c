#pragma once
// The framework's own command groups: events ("event|…"), the window ("window|…") and application
// information ("app|…").
#include <memory>
#include <vector>

#include "framework/core/plugin.hpp"

namespace launcher::framework {

std::vector<std::unique_ptr<Plugin>> make_core_modules(App& app);

}  // namespace launcher::framework
