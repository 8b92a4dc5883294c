#pragma once
// The key-value store plugin ("store|load", "store|get", "store|set", "store|save"): one JSON object per
// file, held in memory while the application runs and written to its file on every save.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"
#include "framework/core/plugin.hpp"

namespace launcher::framework {

// Store files live in `folder`; an empty one is taken from the application at set-up: the user's data
// folder ($XDG_DATA_HOME, by default ~/.local/share) followed by the application's identifier.
std::unique_ptr<Plugin> store_plugin(std::filesystem::path folder);

// The values of a store file: an empty object when the file does not exist; a failure text when it cannot
// be read, is not a regular file, does not hold a JSON object or nests deeper than kMaxJsonDepth. A
// symbolic link is followed: the store folder is the user's own, and only the type of the file that the
// link names counts (a save puts a regular file in the link's place).
Result<nlohmann::json> read_store_file(const std::filesystem::path& file);

// The text a save writes for `values`.
std::string store_file_text(const nlohmann::json& values);

// Replaces `file` by `text` as one step: a temporary file in the same folder is written, flushed to the
// disk and renamed over it, so the file holds either the old or the new text, never a part. The folder is
// created when it is missing.
Status write_store_file(const std::filesystem::path& file, const std::string& text);

// Writes the snapshots of one store to its file, one at a time. Saves run on the blocking pool and may
// reach it out of order: a snapshot older than the one already written is dropped, so the file never goes
// back to older values. `version` counts the changes the snapshot holds.
class StoreFileWriter {
 public:
  explicit StoreFileWriter(std::filesystem::path file) : file_(std::move(file)) {}
  Status write(std::uint64_t version, const std::string& text);
  const std::filesystem::path& file() const { return file_; }

 private:
  const std::filesystem::path file_;
  std::mutex mutex_;
  std::uint64_t written_ = 0;  // the version of the last snapshot written
};

}  // namespace launcher::framework
