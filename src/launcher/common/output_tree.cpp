/*
 * Opens and creates entries below one root folder through descriptors, one path component at a
 * time. An OutputTree keeps the chain of folders opened by its last call. Files created one after
 * another in the same folder reuse those descriptors instead of walking again from the root.
 * open_for_reading is static and walks a new chain each time, creating nothing.
 */
#include "launcher/common/output_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace launcher {

namespace {

// With O_DIRECTORY, a plain file in the path fails with ENOTDIR; with O_NOFOLLOW, a link fails
// instead of being followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens `name` below `parent` as a folder, creating it when missing. A symbolic link fails (ELOOP or
// ENOTDIR) instead of being followed.
Result<UniqueFd> open_or_create_folder(int parent, const std::string& name) {
  // A folder that someone else makes between openat and mkdirat only costs another round, since
  // EEXIST counts as success. The final openat reports whatever still fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ENOENT) return Fail(os_error_text(errno));
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return Fail(os_error_text(errno));
  }
  int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0) return Fail(os_error_text(errno));
  return UniqueFd(fd);
}

}  // namespace

Result<OutputTree> OutputTree::open(const std::filesystem::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(os_error_text(errno));
  return OutputTree(UniqueFd(fd));
}

Result<int> OutputTree::folder(std::span<const std::string_view> parts) {
  std::size_t keep = 0;
  while (keep < parts.size() && keep < open_.size() && open_[keep].first == parts[keep]) ++keep;
  open_.resize(keep);
  for (std::size_t k = keep; k < parts.size(); ++k) {
    std::string name(parts[k]);
    const int parent = k == 0 ? root_.get() : open_[k - 1].second.get();
    auto fd = open_or_create_folder(parent, name);
    if (!fd) return Fail(std::move(fd.error()));
    open_.emplace_back(std::move(name), std::move(fd.value()));
  }
  // An empty parts names the root itself.
  return parts.empty() ? root_.get() : open_[parts.size() - 1].second.get();
}

Status OutputTree::create_folder(std::span<const std::string_view> parts) {
  auto fd = folder(parts);
  if (!fd) return Fail(std::move(fd.error()));
  return {};
}

Result<UniqueFd> OutputTree::create_file(std::span<const std::string_view> parts) {
  auto parent = folder(parts.first(parts.size() - 1));
  if (!parent) return Fail(std::move(parent.error()));
  const std::string name(parts.back());
  // O_NOFOLLOW makes a link at the file's own name fail with ELOOP instead of truncating the file
  // it points to.
  int fd = ::openat(parent.value(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(os_error_text(errno));
  return UniqueFd(fd);
}

Result<UniqueFd> OutputTree::open_for_reading(const std::filesystem::path& root,
                                              std::span<const std::string_view> parts) {
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return Fail(os_error_text(errno));
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    UniqueFd next(::openat(folder.get(), std::string(parts[k]).c_str(), kFolderFlags));
    if (next.get() < 0) return Fail(os_error_text(errno));
    folder = std::move(next);
  }
  UniqueFd file(::openat(folder.get(), std::string(parts.back()).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return Fail(os_error_text(errno));
  return file;
}

}  // namespace launcher
