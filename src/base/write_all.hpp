#pragma once
// Writing a whole buffer through a file descriptor.
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace launcher {

// Writes the whole buffer, retrying partial writes; the failure is the system's error text.
Status write_all(int fd, std::span<const unsigned char> bytes);
Status write_all(int fd, std::string_view bytes);

}  // namespace launcher
