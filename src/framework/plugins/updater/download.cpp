#include "framework/plugins/updater/download.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace launcher::framework::updater {

namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("the package file cannot be written: " + os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

class Mapping {
 public:
  Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != MAP_FAILED && size_ > 0) munmap(data_, size_);
  }
  std::string_view view() const {
    return size_ == 0 ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_;
  std::size_t size_;
};

}  // namespace

Status verify_file(const std::filesystem::path& path, const PublicKey& key, std::string_view signature) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Fail("the package file cannot be opened: " + os_error_text(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Fail("the package file cannot be read: " + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Fail("the package file is not a regular file");
  const auto size = static_cast<std::size_t>(st.st_size);
  void* data = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (data == MAP_FAILED) return Fail("the package file cannot be read: " + os_error_text(errno));
  const Mapping mapping(data, size);
  return verify(key, signature, mapping.view());
}

Result<PackageFile> download_package(const Update& update, const PublicKey& key, const std::filesystem::path& folder,
                                     const TransferOptions& options, std::uint64_t max_bytes) {
  auto file = PackageFile::create(folder);
  if (!file) return Fail(std::move(file.error()));
  const int fd = file->write_fd();
  auto got = https_get(update.url, options, max_bytes, [fd](std::string_view chunk) { return write_all(fd, chunk); });
  if (!got) return Fail("could not download the update package: " + got.error());
  if (got->status < 200 || got->status > 299) {
    return Fail("the update package download answered with status " + std::to_string(got->status));
  }
  if (Status closed = file->close_for_writing(); !closed) {
    return Fail("the package file cannot be written: " + closed.error());
  }
  if (Status verified = verify_file(file->path(), key, update.signature); !verified) {
    return Fail("the update package failed verification: " + verified.error());
  }
  return std::move(file.value());
}

}  // namespace launcher::framework::updater
