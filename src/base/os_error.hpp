#pragma once
// The operating system's error text as the back end shows it: the system's message, " (os error ", the
// error number in decimal, and ")".
#include <string>
#include <system_error>

namespace launcher {

std::string os_error_text(int errnum);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace launcher
