#pragma once
// The framework's own command groups: events ("event|…"), the window ("window|…") and application
// information ("app|…").
#include <memory>
#include <vector>

#include "framework/core/plugin.hpp"

namespace launcher::framework {

// The framework's own version, which "app|framework_version" answers.
inline constexpr const char* kFrameworkVersion = "1.0.5";

std::vector<std::unique_ptr<Plugin>> make_core_modules(App& app);

}  // namespace launcher::framework
