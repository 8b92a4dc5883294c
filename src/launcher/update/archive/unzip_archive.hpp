#pragma once
// Unpacking of the full-client ZIP archive into the game folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/event_sink.hpp"
#include "base/result.hpp"

namespace launcher::update {

// Blocking: run it on the blocking pool. Emits "unzip_progress" {progress: double} after each written entry.
Status unzip_archive(const std::filesystem::path& archive_path, const std::filesystem::path& game_dir,
                     const AppHandle& app);

// The stored name as a relative path that cannot leave the destination, or none. "/" and "\" both separate
// parts; "." parts are dropped; ".." parts are resolved as long as they stay inside.
std::optional<std::filesystem::path> enclosed_name(std::string_view stored_name);

}  // namespace launcher::update
