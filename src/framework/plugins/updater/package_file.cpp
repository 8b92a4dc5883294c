#include "framework/plugins/updater/package_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "framework/platform/user_folder.hpp"

namespace launcher::framework::updater {

namespace {

constexpr std::string_view kNamePrefix = "launcher-update-";
constexpr int kNameAttempts = 100;

// "launcher-update-" and twelve random letters and digits.
Result<std::string> random_name() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(os_error_text(errno));
    got += static_cast<std::size_t>(n);
  }
  std::string name(kNamePrefix);
  for (const unsigned char b : bytes) name += kLetters[b % kLetters.size()];
  return name;
}

// The descriptor's entry in /proc, which opens and links the file it refers to.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens the folder the package goes into, as it is now and not through a symbolic link, and makes sure
// that it is the user's own and closed to everyone else.
Result<UniqueFd> open_private_folder(const std::filesystem::path& folder) {
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Fail("the folder is a symbolic link, not a folder of the user's own");
    }
    return Fail("the folder cannot be opened: " + os_error_text(error));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Fail("the folder cannot be read: " + os_error_text(errno));
  if (st.st_uid != geteuid()) {
    return Fail("the folder belongs to another user (user id " + std::to_string(st.st_uid) + ")");
  }
  // Narrowed rather than refused: the web view keeps its caches in the same folder and may have made it.
  if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) {
    return Fail("the folder's mode cannot be set to 0700: " + os_error_text(errno));
  }
  return fd;
}

}  // namespace

Result<std::filesystem::path> application_cache_folder(std::string_view identifier) {
  const std::filesystem::path base = platform::user_folder(platform::UserFolder::cache);
  if (base.empty()) return Fail("the cache folder is unknown: no home folder");
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return Fail("the cache folder " + base.string() + " cannot be made: " + os_error_text(ec));
  const auto folder = base / identifier;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("the cache folder " + folder.string() + " cannot be made: " + os_error_text(errno));
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail("the cache folder " + folder.string() + " is not a folder");
  }
  return folder;
}

Result<PackageFile> PackageFile::create(const std::filesystem::path& folder) {
  const auto failed = [&folder](const std::string& why) {
    return Fail("the package file cannot be made in " + folder.string() + ": " + why);
  };
  auto opened = open_private_folder(folder);
  if (!opened) return failed(opened.error());
  UniqueFd dir = std::move(opened.value());
  // Unnamed until linked, so that it goes away with the last descriptor when the process ends first.
  UniqueFd write_fd(openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!write_fd) return failed(os_error_text(errno));
  // A second, read-only description of the same file, reached through the descriptor.
  UniqueFd read_fd(open(fd_path(write_fd.get()).c_str(), O_RDONLY | O_CLOEXEC));
  if (!read_fd) return failed("the file cannot be opened for reading: " + os_error_text(errno));
  return PackageFile(folder, std::move(dir), std::move(write_fd), std::move(read_fd));
}

Status PackageFile::link_into_folder() {
  if (!path_.empty()) return {};
  const auto failed = [this](const std::string& why) {
    return Fail("the package file cannot be named in " + folder_path_.string() + ": " + why);
  };
  const std::string self = fd_path(read_fd_.get());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto name = random_name();
    if (!name) return failed(name.error());
    if (linkat(AT_FDCWD, self.c_str(), folder_.get(), name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      path_ = folder_path_ / name.value();
      return {};
    }
    if (errno != EEXIST) return failed(os_error_text(errno));
  }
  return failed("no free file name after " + std::to_string(kNameAttempts) + " attempts");
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : folder_path_(std::move(other.folder_path_)),
      path_(std::move(other.path_)),
      folder_(std::move(other.folder_)),
      write_fd_(std::move(other.write_fd_)),
      read_fd_(std::move(other.read_fd_)),
      keep_(other.keep_) {
  other.path_.clear();
}

PackageFile::~PackageFile() {
  (void)write_fd_.reset();
  (void)read_fd_.reset();
  if (!keep_ && !path_.empty() && folder_) unlinkat(folder_.get(), path_.filename().c_str(), 0);
}

}  // namespace launcher::framework::updater
