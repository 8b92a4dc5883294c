#pragma once
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "package/packaged_context.hpp"

namespace launcher {

// Assembles the application and runs its event loop; never returns.
[[noreturn]] void run();

// A second copy's command line and working directory: deliberately ignored.
void on_second_instance(framework::App& app, std::vector<std::string> args, std::string cwd);

// The body of the context thread.
framework::AppContext run_context_builder();

}  // namespace launcher
