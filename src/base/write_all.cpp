/*
 * Writes a buffer through repeated write() calls, each resuming after the bytes already accepted;
 * the text overload passes its characters on as bytes.
 */
#include "base/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace launcher {

Status write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A write interrupted by a signal before it wrote any byte is simply tried again.
      if (errno == EINTR) continue;
      return Fail(os_error_text(errno));
    }
    if (n == 0) return Fail(os_error_text(EIO));  // a write that accepts no bytes would never end
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace launcher
