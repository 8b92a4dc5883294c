#include "launcher/update/records/local_manifest_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "launcher/common/output_tree.hpp"
#include "launcher/update/records/simd_readers.hpp"
#include "launcher/update/records/strict_records.hpp"

namespace launcher::update {

namespace {

// A piece is parsed once this much text has gathered behind a place where the array may be cut.
constexpr std::size_t kPieceSize = 1024 * 1024;

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The file's text is one JSON array  [ e1 , e2 , ... , en ]  read in pieces: the text between two commas
// of the array's own level is handed to the parser as "[" + piece + "]", the last piece as "[" + rest,
// where the rest ends with the closing "]". Each cut piece must hold at least one element, the last one
// too unless it is the only one. Whatever the cut places, the whole text is then a valid array exactly
// when every piece is (valid element lists joined by commas are one valid element list), and each element
// is read whole inside its piece; so finding the cut places is only a matter of speed. They are the
// commas outside strings at depth 0 inside the array, found by a plain scan of brackets, quotes and
// backslashes.
class PieceReader {
 public:
  explicit PieceReader(CacheMap& map) : map_(map), capacity_(2 * kPieceSize), data_(alloc(capacity_)) {}

  // The outcome for the whole file: read, refused by the fast parser (the strict reader decides), or a
  // failed read of the file.
  enum class Outcome { read, refused, io_error };

  Outcome run(int fd) {
    for (;;) {
      if (filled_ == capacity_) grow();
      const ssize_t n = ::read(fd, data_.get() + filled_, capacity_ - filled_);
      if (n < 0) {
        if (errno == EINTR) continue;
        errno_ = errno;
        return Outcome::io_error;
      }
      if (n == 0) break;
      filled_ += static_cast<std::size_t>(n);
      if (!scan()) return Outcome::refused;
      if (cut_ != kNone && (cut_ - start_ >= kPieceSize || filled_ == capacity_) && !read_cut_piece()) {
        return Outcome::refused;
      }
    }
    if (phase_ != Phase::after) return Outcome::refused;  // no array, or one that never closes
    data_[start_] = '[';
    const std::string_view last(data_.get() + start_, close_ + 1 - start_);
    return reader_.read(last, /*allow_empty=*/!cut_before_, on_record()) ? Outcome::read : Outcome::refused;
  }

  int error_number() const { return errno_; }

 private:
  enum class Phase { before, inside, after };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The parser may read kPadding bytes past a piece; the buffer always has them.
  static std::unique_ptr<char[]> alloc(std::size_t capacity) {
    auto p = std::make_unique_for_overwrite<char[]>(capacity + simd::kPadding);
    std::memset(p.get() + capacity, ' ', simd::kPadding);
    return p;
  }

  void grow() {
    auto bigger = alloc(capacity_ * 2);
    std::memcpy(bigger.get(), data_.get(), filled_);
    data_ = std::move(bigger);
    capacity_ *= 2;
  }

  simd::OnCacheRecord on_record() {
    return [this](const simd::CacheRecordView& r) { map_.insert(r.path, r.hash, r.size, r.modified); };
  }

  // Follows the new bytes; false for a text that is no single array followed by white space.
  bool scan() {
    const char* d = data_.get();
    for (; scanned_ < filled_; ++scanned_) {
      const char c = d[scanned_];
      if (phase_ == Phase::inside) {
        if (in_string_) {
          if (escaped_) {
            escaped_ = false;
          } else if (c == '\\') {
            escaped_ = true;
          } else if (c == '"') {
            in_string_ = false;
          }
          continue;
        }
        switch (c) {
          case '"':
            in_string_ = true;
            break;
          case '[':
          case '{':
            ++depth_;
            break;
          case ']':
          case '}':
            if (depth_ > 0) {
              --depth_;
            } else {
              if (c != ']') return false;
              phase_ = Phase::after;
              close_ = scanned_;
            }
            break;
          case ',':
            if (depth_ == 0) cut_ = scanned_;
            break;
          default:
            break;
        }
      } else if (phase_ == Phase::before) {
        if (c == '[') {
          phase_ = Phase::inside;
          start_ = scanned_;
        } else if (!is_white_space(c)) {
          return false;
        }
      } else if (!is_white_space(c)) {
        return false;
      }
    }
    return true;
  }

  // Parses the text between the piece's opening byte and the last cut, then keeps only what follows.
  bool read_cut_piece() {
    char* d = data_.get();
    d[start_] = '[';
    d[cut_] = ']';
    if (!reader_.read(std::string_view(d + start_, cut_ + 1 - start_), /*allow_empty=*/false, on_record())) {
      return false;
    }
    cut_before_ = true;
    // The cut byte opens the next piece.
    std::memmove(d, d + cut_, filled_ - cut_);
    filled_ -= cut_;
    scanned_ -= cut_;
    if (phase_ == Phase::after) close_ -= cut_;
    start_ = 0;
    cut_ = kNone;
    return true;
  }

  CacheMap& map_;
  simd::LocalManifestReader reader_;
  std::size_t capacity_;
  std::unique_ptr<char[]> data_;
  std::size_t filled_ = 0;
  std::size_t scanned_ = 0;
  Phase phase_ = Phase::before;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t start_ = 0;      // the byte before the current piece: the array's "[" or the last cut
  std::size_t cut_ = kNone;    // the last comma of the array's own level
  std::size_t close_ = kNone;  // the array's closing "]"
  bool cut_before_ = false;
  int errno_ = 0;
};

Result<std::string> read_whole(int fd) {
  std::string text;
  char block[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(os_error_text(errno));
    }
    if (n == 0) return text;
    text.append(block, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace

Result<CacheMap> read_local_manifest_file(const std::filesystem::path& p) {
  UniqueFd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Fail(os_error_text(errno));
  {
    CacheMap map;
    PieceReader pieces(map);
    switch (pieces.run(file.get())) {
      case PieceReader::Outcome::read:
        return map;
      case PieceReader::Outcome::io_error:
        return Fail(os_error_text(pieces.error_number()));
      case PieceReader::Outcome::refused:
        break;
    }
  }
  // The fast parser refused a piece, or the text is no plain array: the strict reader decides on the whole.
  Result<std::string> text = read_whole(file.get());
  if (!text) return Fail(std::move(text.error()));
  auto records = strict_read_local_manifest(text.value());
  if (!records) return Fail(std::move(records.error()));
  return index_local_manifest(records.value());
}

}  // namespace launcher::update
