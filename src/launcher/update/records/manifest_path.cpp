#include "launcher/update/records/manifest_path.hpp"

namespace launcher::update {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls `fn` with every non-empty component between separators.
template <class Fn>
void for_each_component(std::string_view path, Fn fn) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > start) fn(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

bool stays_inside_game_folder(std::string_view manifest_path) {
  if (manifest_path.find('\0') != std::string_view::npos) return false;
  // A root, and with it every network share ("\\server\share") and device path ("\\?\", "\\.\").
  if (!manifest_path.empty() && is_separator(manifest_path.front())) return false;
  // A drive prefix: "C:" or "C:relative".
  if (manifest_path.size() >= 2 && is_ascii_letter(manifest_path[0]) && manifest_path[1] == ':') return false;
  bool inside = true;
  for_each_component(manifest_path, [&inside](std::string_view c) {
    if (c == "..") inside = false;
  });
  return inside;
}

std::filesystem::path local_path_of(const std::filesystem::path& game_dir, std::string_view manifest_path) {
  std::filesystem::path out = game_dir;
  for_each_component(manifest_path, [&out](std::string_view c) { out /= std::filesystem::path(std::string(c)); });
  return out;
}

std::vector<std::string_view> path_parts(std::string_view manifest_path) {
  std::vector<std::string_view> parts;
  for_each_component(manifest_path, [&parts](std::string_view c) {
    if (c != ".") parts.push_back(c);
  });
  return parts;
}

bool hash_equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case, in one comparison
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace launcher::update
