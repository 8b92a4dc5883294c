#include "launcher/update/archive/unzip_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/os_error.hpp"
#include "launcher/common/output_tree.hpp"
#include "launcher/update/archive/crc32.hpp"
#include "launcher/update/archive/enclosed_name.hpp"
#include "launcher/update/archive/entry_decoders.hpp"
#include "launcher/update/archive/stored_names.hpp"
#include "launcher/update/events/update_events.hpp"

namespace launcher::update {

namespace {

constexpr std::size_t kInputChunk = std::size_t{256} << 10;

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipOwner = std::unique_ptr<zip_t, ZipDiscard>;
using ZipFileOwner = std::unique_ptr<zip_file_t, ZipFileClose>;

// The raw (still compressed) bytes of one entry, in big chunks.
class EntryInput final : public ChunkSource {
 public:
  explicit EntryInput(zip_file_t* file) : file_(file), buffer_(thread_buffer(0, kInputChunk)) {}
  Result<std::span<const unsigned char>> next() override {
    const zip_int64_t n = zip_fread(file_, buffer_.data(), buffer_.size());
    if (n < 0) return Fail(std::string(zip_file_strerror(file_)));
    return std::span<const unsigned char>(buffer_.data(), static_cast<std::size_t>(n));
  }

 private:
  zip_file_t* file_;
  std::span<unsigned char> buffer_;
};

// Writes decoded bytes to the output file while keeping their CRC-32 and count.
class EntryOutput final : public ChunkSink {
 public:
  EntryOutput(int fd, std::uint64_t expected_size) : fd_(fd), expected_size_(expected_size) {}
  Status write(std::span<const unsigned char> bytes) override {
    written_ += bytes.size();
    if (written_ > expected_size_) return Fail(zip_error_text(ZIP_ER_INCONS));
    crc_ = crc32_update(crc_, bytes);
    return write_all(fd_, bytes);
  }
  // Whether the whole content arrived and matches the directory's CRC-32.
  Status check(std::uint32_t expected_crc) const {
    if (written_ != expected_size_) return Fail(zip_error_text(ZIP_ER_INCONS));
    if (crc_ != expected_crc) return Fail(zip_error_text(ZIP_ER_CRC));
    return {};
  }

 private:
  int fd_;
  std::uint64_t expected_size_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = kCrc32Initial;
};

struct OpenArchive {
  ZipOwner zip;
  StoredNames names;  // by entry index, as the central directory stores them
};

Result<OpenArchive> open_archive(const std::filesystem::path& archive_path) {
  // Opened here rather than by libzip so that a missing or unreadable file reads as the system's error.
  std::FILE* file = std::fopen(archive_path.c_str(), "rbe");
  if (!file) return Fail(os_error_text(errno));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (!source) {
    std::fclose(file);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Fail(std::move(text));
  }
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!za) {
    zip_source_free(source);  // closes the file
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Fail(std::move(text));
  }
  zip_error_fini(&error);
  ZipOwner owner(za);
  auto names = read_stored_names(za, ::fileno(file));
  if (!names) return Fail(std::move(names.error()));
  return OpenArchive{std::move(owner), std::move(names.value())};
}

// Whether an archive made on a Unix system marks the entry as a program (a regular file with an execute
// permission), so that the game's programs can be started after an install. Only that is taken from the
// archive: files are written 0755 or as created, never with set-id bits or the archive's other permissions.
bool marked_executable(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  const zip_uint32_t mode = attributes >> 16;
  const bool regular = (mode & S_IFMT) == S_IFREG || (mode & S_IFMT) == 0;
  return opsys == ZIP_OPSYS_UNIX && regular && (mode & 0111) != 0;
}

Status write_entry(zip_file_t* file, const zip_stat_t& st, std::uint16_t flags, bool executable,
                   EntryDecoders& decoders, OutputTree& tree, std::span<const std::string_view> parts) {
  // A file name that resolves to the game folder itself names a folder.
  if (parts.empty()) return Fail(os_error_text(EISDIR));
  auto fd = tree.create_file(parts);
  if (!fd) return Fail(std::move(fd.error()));
  EntryInput input(file);
  EntryOutput output(fd->get(), st.size);
  if (auto decoded = decoders.decode(st.comp_method, flags, st.size, input, output); !decoded) return decoded;
  if (auto checked = output.check(st.crc); !checked) return checked;
  if (executable && ::fchmod(fd->get(), 0755) != 0) return Fail(os_error_text(errno));
  if (::close(fd->release()) != 0) return Fail(os_error_text(errno));
  return {};
}

}  // namespace

Status unzip_archive(const std::filesystem::path& archive_path, const std::filesystem::path& game_dir,
                     const AppHandle& app) {
  auto za = open_archive(archive_path);
  if (!za) return Fail(std::move(za.error()));
  zip_t* archive = za->zip.get();

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count <= 0) return {};
  const auto n = static_cast<zip_uint64_t>(count);

  std::optional<OutputTree> tree;
  EntryDecoders decoders;
  for (zip_uint64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, i, 0, &st) != 0) return Fail(std::string(zip_strerror(archive)));
    // Raw bytes: every method goes through its own decoder below. Encrypted entries fail here.
    ZipFileOwner file(zip_fopen_index(archive, i, ZIP_FL_COMPRESSED));
    if (!file) return Fail(std::string(zip_strerror(archive)));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return Fail(zip_error_text(ZIP_ER_ENCRNOTSUPP));
    if (!method_supported(st.comp_method)) return Fail(zip_error_text(ZIP_ER_COMPNOTSUPP));

    // UTF-8 when the entry's flag says so, code page 437 otherwise.
    const char* stored = zip_get_name(archive, i, ZIP_FL_ENC_STRICT);
    if (!stored) return Fail(std::string(zip_strerror(archive)));
    const std::string_view name(stored);
    // The directory's own bytes must pass the rule too: there a NUL is still a NUL.
    const auto parts = enclosed_parts(name);
    if (!parts || !enclosed_parts(za->names[i])) continue;

    if (!tree) {
      auto opened = OutputTree::open(game_dir);
      if (!opened) return Fail(std::move(opened.error()));
      tree.emplace(std::move(opened.value()));
    }
    if (name.ends_with('/')) {
      if (auto st_folder = tree->create_folder(*parts); !st_folder) return st_folder;
    } else {
      if (auto st_file =
              write_entry(file.get(), st, za->names.flags(i), marked_executable(archive, i), decoders, *tree, *parts);
          !st_file)
        return st_file;
    }
    const double progress = (static_cast<double>(i + 1) / static_cast<double>(n)) * 100.0;
    (void)emit_unzip_progress(app, progress);
  }
  return {};
}

}  // namespace launcher::update
