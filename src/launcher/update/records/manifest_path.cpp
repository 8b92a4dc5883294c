/*
 * Maps manifest paths onto the local disk through for_each_name_part, which yields their parts one
 * by one; each function walks those parts once.
 */
#include "launcher/update/records/manifest_path.hpp"

#include "base/ascii.hpp"
#include "launcher/common/relative_name.hpp"

namespace launcher::update {

bool stays_inside_game_folder(std::string_view manifest_path) {
  // An anchored name is refused before any part is looked at.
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
    // Dropping "." makes "a/./b" and "a/b" give the same parts, {"a", "b"}.
    if (c != ".") parts.push_back(c);
  });
  return parts;
}

bool hash_equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a == b || equal_ignoring_ascii_case(a, b);  // the usual case first, in one comparison
}

}  // namespace launcher::update
