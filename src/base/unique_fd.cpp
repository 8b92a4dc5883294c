/*
 * Closing and move-assignment for UniqueFd. reset() sets fd_ to -1 before calling close(), so a
 * failed close never leaves a descriptor behind to be closed again.
 */
#include "base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace launcher {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Status UniqueFd::reset() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Fail(os_error_text(errno));
  return {};
}

}  // namespace launcher
