#pragma once
// Writes a whole buffer to a file descriptor.
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace launcher {

// Writes every byte, retrying partial and interrupted writes; the failure is the system's error text.
Status write_all(int fd, std::span<const unsigned char> bytes);
Status write_all(int fd, std::string_view bytes);

}  // namespace launcher
