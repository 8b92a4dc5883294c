#pragma once
// The default window icon: the executable's icon picture as ready RGBA bytes, compiled into the program
// at build time so nothing is decoded at start-up.
#include "framework/core/app_context.hpp"

namespace launcher::package {

framework::WindowIcon default_window_icon();

}  // namespace launcher::package
