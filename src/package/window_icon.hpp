#pragma once
// The default window icon: the executable's icon picture as ready RGBA bytes, compiled into the program
// at build time so nothing is decoded at start-up.
#include <cstdint>
#include <span>

namespace launcher::package {

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

WindowIcon default_window_icon();

}  // namespace launcher::package
