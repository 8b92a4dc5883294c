#pragma once
// The packaged application context: everything the launcher is configured with, fixed at build time and
// built once at start-up on a thread of its own, in the form the framework takes.
#include "framework/core/app_context.hpp"

namespace launcher::package {

// The launcher's configuration, package information, window icon, grant and embedded page, and the web
// view's set-up of this build. Throws std::invalid_argument when a built-in value is malformed.
framework::AppContext build_app_context();

}  // namespace launcher::package
