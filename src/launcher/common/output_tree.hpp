#pragma once
// Creates folders and files below one destination folder without ever following a symbolic link below it:
// every part is opened relative to its parent with O_NOFOLLOW, so a link inside the destination (planted
// or left there) cannot carry a write outside it.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"  // the writes into files made here

namespace launcher {

class OutputTree {
 public:
  // Opens the destination folder itself (following links in its own path, which the caller chose).
  static Result<OutputTree> open(const std::filesystem::path& root);

  // Makes sure every part exists as a real folder, creating the missing ones.
  Status create_folder(std::span<const std::string_view> parts);

  // Creates (or truncates) the regular file named by the last part, creating missing parent folders.
  // `parts` must not be empty.
  Result<UniqueFd> create_file(std::span<const std::string_view> parts);

  // Opens an existing file for reading, creating nothing; a link on the way or as the file itself fails.
  // `parts` must not be empty.
  static Result<UniqueFd> open_for_reading(const std::filesystem::path& root, std::span<const std::string_view> parts);

 private:
  explicit OutputTree(UniqueFd root) : root_(std::move(root)) {}
  // The descriptor of the folder named by `parts`, opening (and creating) what is missing. The folders of
  // the last call stay open, so entries of one folder share the walk.
  Result<int> folder(std::span<const std::string_view> parts);

  UniqueFd root_;
  std::vector<std::pair<std::string, UniqueFd>> open_;  // open_[k] is the folder of parts[0..k]
};

}  // namespace launcher
