#include "launcher/update/archive/enclosed_name.hpp"

#include "launcher/update/archive/unzip_archive.hpp"

namespace launcher::update {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::vector<std::string_view>> enclosed_parts(std::string_view stored_name) {
  if (stored_name.find('\0') != std::string_view::npos) return std::nullopt;
  // "/x", "\x" and "\\server\share" are rooted; "C:" names a drive, with or without a separator after it.
  if (!stored_name.empty() && is_separator(stored_name.front())) return std::nullopt;
  if (stored_name.size() >= 2 && is_ascii_letter(stored_name[0]) && stored_name[1] == ':') return std::nullopt;

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= stored_name.size()) {
    std::size_t end = start;
    while (end < stored_name.size() && !is_separator(stored_name[end])) ++end;
    const std::string_view part = stored_name.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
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
