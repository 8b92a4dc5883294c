#pragma once
// Manifest paths ("/" between parts) on the local disk.
#include <filesystem>
#include <string_view>
#include <vector>

namespace launcher::update {

// False when the path, split on "/" and "\" alike, would leave the game folder: a drive prefix ("C:"),
// a leading separator (root, network share), a ".." component, or a NUL byte.
bool stays_inside_game_folder(std::string_view manifest_path);

// The components of `manifest_path` (split on "/" and "\") joined under `game_dir` natively.
std::filesystem::path local_path_of(const std::filesystem::path& game_dir, std::string_view manifest_path);

// The components of `manifest_path` (split on "/" and "\"), without empty and "." components.
std::vector<std::string_view> path_parts(std::string_view manifest_path);

// Same length and equal bytes after mapping A-Z to a-z; nothing else is folded.
bool hash_equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace launcher::update
