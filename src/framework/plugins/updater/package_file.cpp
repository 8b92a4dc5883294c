#include "framework/plugins/updater/package_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/os_error.hpp"

namespace launcher::framework::updater {

namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

Result<std::filesystem::path> application_cache_folder(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const auto home = home_folder();
    if (home.empty()) return Fail("the cache folder is unknown: no home folder");
    base = home / ".cache";
  }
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
  // mkostemp creates the file with O_EXCL and mode 0600.
  std::string name = (folder / "launcher-update-XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail("the package file cannot be made in " + folder.string() + ": " + os_error_text(errno));
  return PackageFile(std::filesystem::path(name), UniqueFd(fd));
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), keep_(other.keep_) {
  other.path_.clear();
}

PackageFile::~PackageFile() {
  (void)fd_.reset();
  if (!keep_ && !path_.empty()) unlink(path_.c_str());
}

}  // namespace launcher::framework::updater
