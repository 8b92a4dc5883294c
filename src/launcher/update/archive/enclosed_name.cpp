/*
 * Turns a stored entry name into path parts kept under the destination, resolving "." and "..",
 * and joins them into a path; anchored names and names that climb above the top give none.
 */
#include "launcher/update/archive/enclosed_name.hpp"

#include "launcher/common/relative_name.hpp"
#include "launcher/update/archive/unzip_archive.hpp"

namespace launcher::update {

std::optional<std::vector<std::string_view>> enclosed_parts(std::string_view stored_name) {
  if (is_anchored_name(stored_name)) return std::nullopt;
  std::vector<std::string_view> parts;
  bool climbs = false;
  for_each_name_part(stored_name, [&](std::string_view part) {
    if (part == "..") {
      // Nothing is left to pop here, so "a/../../b" climbs at this point and the whole name is
      // refused.
      if (parts.empty()) {
        climbs = true;
      } else {
        parts.pop_back();
      }
    } else if (part != ".") {
      parts.push_back(part);
    }
  });
  if (climbs) return std::nullopt;
  return parts;
}

std::optional<std::filesystem::path> enclosed_name(std::string_view stored_name) {
  auto parts = enclosed_parts(stored_name);
  if (!parts) return std::nullopt;
  std::filesystem::path out;
  for (std::string_view part : *parts) out /= std::filesystem::path(std::string(part));
  return out;
}

}  // namespace launcher::update
