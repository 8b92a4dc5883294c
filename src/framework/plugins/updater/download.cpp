/*
 * Downloads an update package into a new package file and checks its signature. PackageSink writes
 * each body chunk through the file's write descriptor and closes the file for writing when the
 * body ends. The sink also carries a status check and SignatureValidator, which maps the file
 * read-only through its read descriptor and verifies it against the feed's signature with the
 * configured key. verify_package is the same check, used on its own for a package that was kept
 * after its download.
 */
#include "framework/plugins/updater/download.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/write_all.hpp"
#include "framework/plugins/updater/https_get.hpp"

namespace launcher::framework::updater {

namespace {

// The package file as the download's sink: every chunk straight through its descriptor, closed for
// writing when the body has ended. The file itself stays with its owner, which deletes it on failure.
class PackageSink final : public net::Sink {
 public:
  explicit PackageSink(PackageFile& file) : file_(file) {}

 protected:
  Status put(std::string_view chunk) override {
    if (Status written = write_all(file_.write_fd(), chunk); !written) {
      return Fail("could not download the update package: the package file cannot be written: " + written.error());
    }
    return {};
  }
  Status finish() override {
    if (Status closed = file_.close_for_writing(); !closed) {
      return Fail("the package file cannot be written: " + closed.error());
    }
    return {};
  }

 private:
  PackageFile& file_;
};

// Owns a read-only mapping and unmaps it when destroyed, so each return from verify_file releases
// it; copying is deleted so the mapping is unmapped once.
class Mapping {
 public:
  Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    // An empty file is never mapped, since its data is null, and the size test keeps munmap from
    // being called for it.
    if (data_ != MAP_FAILED && size_ > 0) munmap(data_, size_);
  }
  std::string_view view() const {
    return size_ == 0 ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_;
  std::size_t size_;
};

// Checks the file open for reading at `fd` against the signature file text.
Status verify_file(int fd, const PublicKey& key, std::string_view signature) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail("the package file cannot be read: " + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Fail("the package file is not a regular file");
  // The size comes from the same descriptor that is mapped, so size and bytes belong to one file.
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a zero length, so an empty file is verified as an empty view without being
  // mapped.
  void* data = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return Fail("the package file cannot be read: " + os_error_text(errno));
  const Mapping mapping(data, size);
  return verify(key, signature, mapping.view());
}

// The package, once closed for writing, must carry the feed's signature made with the configured key.
class SignatureValidator final : public net::Validator {
 public:
  SignatureValidator(const PackageFile& file, const PublicKey& key, std::string signature)
      : file_(file), key_(key), signature_(std::move(signature)) {}
  Status validate() override { return verify_package(file_, key_, signature_); }

 private:
  // The file is held by reference while the key and signature are copied, so the PackageFile must
  // outlive the sink; in download_package it is declared before the sink.
  const PackageFile& file_;
  PublicKey key_;
  std::string signature_;
};

}  // namespace

Status verify_package(const PackageFile& package, const PublicKey& key, std::string_view signature) {
  // Reads through the package's own read descriptor, not its path.
  if (Status verified = verify_file(package.read_fd(), key, signature); !verified) {
    return Fail("the update package failed verification: " + verified.error());
  }
  return {};
}

Result<PackageFile> download_package(const Update& update, const PublicKey& key, const std::filesystem::path& folder,
                                     const net::Settings& network, std::uint64_t max_bytes) {
  auto file = PackageFile::create(folder);
  if (!file) return Fail(std::move(file.error()));
  net::Settings settings = network;
  // Only the body cap is changed; trust, protocols and time-outs stay as the caller set them.
  settings.max_body = max_bytes;
  PackageSink sink(file.value());
  sink.add(std::make_unique<net::SuccessStatus>(
      [](long status) { return "the update package download answered with status " + std::to_string(status); }));
  sink.add(std::make_unique<SignatureValidator>(file.value(), key, update.signature));
  auto got = https_get(update.url, settings, sink);
  if (!got) return Fail(failure_text("could not download the update package: ", got.error(), settings));
  // The file is moved out only after https_get has succeeded.
  return std::move(file.value());
}

}  // namespace launcher::framework::updater
