#pragma once
// The parts of an entry name that stays inside the destination folder.
#include <optional>
#include <string_view>
#include <vector>

namespace launcher::update {

// The name split on "/" and "\", with empty and "." parts dropped and ".." parts resolved; none when the
// name holds a NUL, is absolute, starts with a drive ("C:") or network ("\\server") prefix, or a ".." would
// climb above the top. No part of a result is empty, "." or "..".
std::optional<std::vector<std::string_view>> enclosed_parts(std::string_view stored_name);

}  // namespace launcher::update
