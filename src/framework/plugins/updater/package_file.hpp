#pragma once
// The downloaded package on disk: a private file (mode 0600, created exclusively) in the application's
// cache folder, deleted again when its owner goes away unless it was kept.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace launcher::framework::updater {

// $XDG_CACHE_HOME/<identifier> (an $XDG_CACHE_HOME that is not absolute counts as unset: ~/.cache), made
// when missing, the last folder with mode 0700.
Result<std::filesystem::path> application_cache_folder(std::string_view identifier);

class PackageFile {
 public:
  // Creates a new file "launcher-update-XXXXXX" in `folder`, open for writing.
  static Result<PackageFile> create(const std::filesystem::path& folder);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  const std::filesystem::path& path() const { return path_; }
  // The descriptor the download writes through; invalid once closed.
  int write_fd() const { return fd_.get(); }
  // Ends writing: the package can only be executed once no descriptor is open for writing.
  Status close_for_writing() { return fd_.reset(); }
  // Leaves the file in place when the owner goes away (the started installer runs from it).
  void keep() { keep_ = true; }

 private:
  PackageFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
  bool keep_ = false;
};

}  // namespace launcher::framework::updater
