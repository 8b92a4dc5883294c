#pragma once
// Names from outside (manifest paths, archive entry names) that must stay below a folder: the parts they
// split into on "/" and "\" alike, and the forms that name no place below it at all.
#include <cstddef>
#include <string_view>

namespace launcher {

inline bool is_name_separator(char c) { return c == '/' || c == '\\'; }

// True for a name that cannot be relative to a folder: one holding a NUL, one rooted ("/x", "\x", and so
// every network share "\\server\share" and device path "\\?\"), or one with a drive prefix ("C:", with or
// without a separator after it).
inline bool is_anchored_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return true;
  if (!name.empty() && is_name_separator(name.front())) return true;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return name.size() >= 2 && letter(name[0]) && name[1] == ':';
}

// Calls `fn` with every non-empty part between separators, in order.
template <class Fn>
void for_each_name_part(std::string_view name, Fn fn) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_name_separator(name[end])) ++end;
    if (end > start) fn(name.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace launcher
