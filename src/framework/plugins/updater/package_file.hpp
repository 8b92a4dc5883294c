#pragma once
// The downloaded package on disk: a private file (mode 0600) in the application's cache folder that has
// no name there until it is complete and verified and about to be started, so that a download the process
// does not live to finish leaves nothing behind. Only then is it linked under a random name, which is
// deleted again when its owner goes away unless it was kept. Everything goes through descriptors: the
// download writes through one, and the verification and the installer's start read the same file through
// another, so that whatever the name in the folder is changed to later, the file that was verified is the
// one that runs.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace launcher::framework::updater {

// The user's cache folder (platform::user_folder) with <identifier> below it, made when missing, the last
// folder with mode 0700.
Result<std::filesystem::path> application_cache_folder(std::string_view identifier);

class PackageFile {
 public:
  // Creates a new unnamed file (O_TMPFILE) in `folder`, open for writing. The folder is opened without
  // following a symbolic link and must belong to the user; a folder that lets the group or others in is
  // narrowed to mode 0700 first. The file is made relative to that opened folder.
  static Result<PackageFile> create(const std::filesystem::path& folder);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  // Links the file into its folder under "launcher-update-" and random letters (through the descriptor,
  // relative to the opened folder); nothing when it has its name already.
  Status link_into_folder();
  // The file's name once linked, empty before; names it to the installer, never used to open it.
  const std::filesystem::path& path() const { return path_; }
  // The descriptor the download writes through; invalid once closed.
  int write_fd() const { return write_fd_.get(); }
  // The same file opened read-only when it was made, without going through its name again: what the
  // verification reads and what the installer is started from.
  int read_fd() const { return read_fd_.get(); }
  // Ends writing: the package can only be executed once no descriptor is open for writing.
  Status close_for_writing() { return write_fd_.reset(); }
  // Leaves the file in place when the owner goes away (the started installer runs from it).
  void keep() { keep_ = true; }

 private:
  PackageFile(std::filesystem::path folder_path, UniqueFd folder, UniqueFd write_fd, UniqueFd read_fd)
      : folder_path_(std::move(folder_path)),
        folder_(std::move(folder)),
        write_fd_(std::move(write_fd)),
        read_fd_(std::move(read_fd)) {}
  std::filesystem::path folder_path_;
  std::filesystem::path path_;  // empty until linked
  UniqueFd folder_;
  UniqueFd write_fd_;
  UniqueFd read_fd_;
  bool keep_ = false;
};

}  // namespace launcher::framework::updater
