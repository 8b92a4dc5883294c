#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// Splits UTF-8 text at every run of Unicode White_Space characters, dropping empty pieces. Quotes and
// backslashes are ordinary characters. Bytes that are not valid UTF-8 are kept as they are.
std::vector<std::string> split_arguments(std::string_view text);

}  // namespace launcher
