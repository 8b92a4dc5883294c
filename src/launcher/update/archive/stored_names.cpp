#include "launcher/update/archive/stored_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "base/os_error.hpp"
#include "launcher/update/archive/entry_stream.hpp"
#include "launcher/update/archive/little_endian.hpp"

namespace launcher::update {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr std::uint16_t kUnicodePathId = 0x7075;
// The first size of the window the directory is read through; it grows for a longer record.
constexpr std::size_t kWindow = std::size_t{64} << 10;

// Reads at given offsets with pread, so that the position libzip's stream reads from stays where it is.
class FileReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  // Whether all of `out` was read at `offset`. A system error is kept for `error`; the end of the file
  // just makes the read fail.
  bool read_at(std::uint64_t offset, std::span<unsigned char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// The central directory, taken front to back through a window of the file.
class DirectoryCursor {
 public:
  DirectoryCursor(FileReader& file, std::uint64_t start, std::uint64_t size)
      : file_(file), pos_(start), end_(start + size), window_(std::min<std::uint64_t>(size, kWindow)) {}

  // The next `n` bytes of the directory; null when fewer are left or they cannot be read. Valid until the
  // next call.
  const unsigned char* take(std::size_t n) {
    if (n > end_ - pos_) return nullptr;
    if (filled_ - begin_ < n) {
      std::memmove(window_.data(), window_.data() + begin_, filled_ - begin_);
      filled_ -= begin_;
      begin_ = 0;
      if (window_.size() < n) window_.resize(n);
      const std::uint64_t from = pos_ + filled_;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size() - filled_, end_ - from));
      if (!file_.read_at(from, std::span(window_.data() + filled_, want))) return nullptr;
      filled_ += want;
    }
    const unsigned char* at = window_.data() + begin_;
    begin_ += n;
    pos_ += n;
    return at;
  }

 private:
  FileReader& file_;
  std::uint64_t pos_;  // the file offset of window_[begin_]
  std::uint64_t end_;
  std::vector<unsigned char> window_;
  std::size_t begin_ = 0;
  std::size_t filled_ = 0;
};

struct Directory {
  std::uint64_t count;
  std::uint64_t size;
  std::uint64_t offset;
};

// The directory that the end record at `end_at` describes, through the Zip64 end record when a Zip64
// locator stands right before it; none when the numbers do not fit in the file before the end record.
std::optional<Directory> directory_of(FileReader& file, std::uint64_t end_at, const unsigned char* end) {
  Directory d{le16(end + 10), le32(end + 12), le32(end + 16)};
  std::uint64_t limit = end_at;
  std::array<unsigned char, kZip64LocatorSize> locator{};
  if (end_at >= kZip64LocatorSize && file.read_at(end_at - kZip64LocatorSize, locator) &&
      le32(locator.data()) == kZip64LocatorSignature) {
    const std::uint64_t record_at = le64(locator.data() + 8);
    const std::uint64_t locator_at = end_at - kZip64LocatorSize;
    std::array<unsigned char, kZip64EndSize> record{};
    if (record_at > locator_at || locator_at - record_at < kZip64EndSize) return std::nullopt;
    if (!file.read_at(record_at, record) || le32(record.data()) != kZip64EndSignature) return std::nullopt;
    d = {le64(record.data() + 32), le64(record.data() + 40), le64(record.data() + 48)};
    limit = record_at;
  }
  if (d.offset > limit || d.size > limit - d.offset || d.count > d.size / kCentralSize) return std::nullopt;
  return d;
}

// The name of the first Info-ZIP Unicode Path field among a record's extra fields: a version byte and the
// CRC-32 of the plain name come before it.
std::optional<std::string_view> unicode_path(std::string_view extra) {
  const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const std::uint16_t id = le16(p + at);
    const std::size_t length = le16(p + at + 2);
    if (length > extra.size() - at - 4) break;
    if (id == kUnicodePathId && length >= 5) return extra.substr(at + 4 + 5, length - 5);
    at += 4 + length;
  }
  return std::nullopt;
}

// Whether libzip's name is `stored` with every NUL read as a blank.
bool same_but_blanks(std::string_view given, std::string_view stored) {
  return given.size() == stored.size() &&
         std::equal(given.begin(), given.end(), stored.begin(), [](char g, char s) { return g == (s ? s : ' '); });
}

// The names of the directory's records, when there are `count` of them and each one agrees with the name
// libzip gives its entry.
std::optional<StoredNames> names_in(FileReader& file, const Directory& d, zip_t* archive, std::uint64_t count) {
  if (d.count != count) return std::nullopt;
  DirectoryCursor cursor(file, d.offset, d.size);
  StoredNames names;
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* head = cursor.take(kCentralSize);
    if (!head || le32(head) != kCentralSignature) return std::nullopt;
    const std::size_t name_length = le16(head + 28);
    const std::size_t extra_length = le16(head + 30);
    const std::size_t comment_length = le16(head + 32);
    const auto* rest = reinterpret_cast<const char*>(cursor.take(name_length + extra_length + comment_length));
    if (!rest) return std::nullopt;
    const std::string_view name(rest, name_length);
    const char* given = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (!given) return std::nullopt;
    if (!same_but_blanks(given, name)) {
      const auto unicode = unicode_path(std::string_view(rest + name_length, extra_length));
      if (!unicode || *unicode != given) return std::nullopt;
    }
    names.add(name, le16(head + 8));
  }
  return names;
}

}  // namespace

Result<StoredNames> read_stored_names(zip_t* archive, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(os_error_text(errno));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  const auto count = static_cast<std::uint64_t>(std::max<zip_int64_t>(entries, 0));

  // The end record sits in the last 22 bytes plus the longest comment. A comment may hold the record's
  // signature too: candidates are tried from the back until one describes libzip's directory.
  FileReader file(fd);
  std::vector<unsigned char> tail(std::min<std::uint64_t>(file_size, kEndSize + kLongestComment));
  const std::uint64_t tail_at = file_size - tail.size();
  if (tail.size() >= kEndSize && file.read_at(tail_at, tail)) {
    for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
      if (le32(tail.data() + at) != kEndSignature) continue;
      std::optional<StoredNames> names;
      if (const auto d = directory_of(file, tail_at + at, tail.data() + at)) names = names_in(file, *d, archive, count);
      if (file.error() != 0) break;
      if (names) return std::move(*names);
    }
  }
  if (file.error() != 0) return Fail(os_error_text(file.error()));
  return Fail(zip_error_text(ZIP_ER_INCONS));
}

}  // namespace launcher::update
