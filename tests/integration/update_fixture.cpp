/*
 * Builds ZIP archives for the tests with libzip and mounts file systems for the length of one
 * test. make_zip stores every entry uncompressed in the order given, adds a folder entry for each
 * name ending in "/", and throws std::runtime_error on any libzip failure. ScopedMount mounts in
 * its constructor, keeps the strerror text when mounting fails, and unmounts in its destructor
 * only when the mount succeeded.
 */
#include "integration/update_fixture.hpp"

#include <sys/mount.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

namespace launcher::testing {

void make_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  fs::create_directories(p.parent_path());
  if (entries.empty()) {  // libzip writes no file for an archive without entries: the bare end record
    // 22 bytes in all: the 4-byte signature followed by 18 zero bytes of entry counts, sizes,
    // offset and comment length.
    write_file(p, std::string("PK\x05\x06") + std::string(18, '\0'));
    return;
  }
  int err = 0;
  zip_t* archive = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    if (name.ends_with("/")) {
      if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error(zip_strerror(archive));
      continue;
    }
    // The content outlives zip_close: `entries` is held by the caller.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error(zip_strerror(archive));
    }
    // Stored rather than deflated, so each entry's bytes sit in the archive exactly as given.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
}

ScopedMount::ScopedMount(const fs::path& target, const char* type, const char* source, unsigned long flags,
                         const char* options)
    : target_(target) {
  if (!fs::exists(target)) fs::create_directories(target);
  ok_ = ::mount(source, target.c_str(), type, flags, options) == 0;
  if (!ok_) error_ = std::strerror(errno);
}

ScopedMount::~ScopedMount() {
  // MNT_DETACH detaches at once even while files below the target are still open.
  if (ok_) ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace launcher::testing
