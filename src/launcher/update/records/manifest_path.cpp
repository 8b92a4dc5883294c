#include "launcher/update/records/manifest_path.hpp"

#include "launcher/common/relative_name.hpp"

namespace launcher::update {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool stays_inside_game_folder(std::string_view manifest_path) {
  if (is_anchored_name(manifest_path)) return false;
  bool inside = true;
  for_each_name_part(manifest_path, [&inside](std::string_view c) {
    if (c == "..") inside = false;
  });
  return inside;
}

std::filesystem::path local_path_of(const std::filesystem::path& game_dir, std::string_view manifest_path) {
  std::filesystem::path out = game_dir;
  for_each_name_part(manifest_path, [&out](std::string_view c) { out /= std::filesystem::path(std::string(c)); });
  return out;
}

std::vector<std::string_view> path_parts(std::string_view manifest_path) {
  std::vector<std::string_view> parts;
  for_each_name_part(manifest_path, [&parts](std::string_view c) {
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
