#include "launcher/update/records/local_manifest_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A piece is parsed once this much text has gathered.
constexpr std::size_t kPieceSize = 1024 * 1024;

// Where the pretty form of the cache ends one record and begins the next; the cut goes at its comma.
constexpr std::string_view kRecordSeam = "\n  },\n  {";
constexpr std::size_t kCommaInSeam = 4;
constexpr std::size_t kPrettyRecordSize = 200;

// The file's text is one JSON array, read in pieces cut at commas between its elements: the first piece
// is the text up to the first cut with "]" in the comma's place, every later one "[" in the place of its
// cut, followed by the text up to the next cut and "]", the last one running to the end of the file. Each
// piece must parse as a whole JSON text, and a piece next to a cut must hold at least one element. Then
// the whole text is a valid array exactly when every piece is (element lists joined by commas are one
// element list, and the white space around the first and the last piece is the text's own), and every
// element is read whole inside its piece, whatever the cut places are. So finding them is only a matter
// of speed: they are looked for where the pretty writer puts them (kRecordSeam). A text written otherwise
// has no such places, or others that make a piece unreadable; it is then read in one piece, or by the
// strict reader.
class PieceReader {
 public:
  explicit PieceReader(CacheMap::Builder& map) : map_(map), capacity_(2 * kPieceSize), data_(alloc(capacity_)) {}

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
      if (filled_ - start_ >= kPieceSize && !read_cut_piece()) return Outcome::refused;
    }
    if (cut_before_) data_[0] = '[';
    const bool read = reader_.read(std::string_view(data_.get(), filled_), /*allow_empty=*/!cut_before_, on_record());
    return read ? Outcome::read : Outcome::refused;
  }

  int error_number() const { return errno_; }

 private:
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
    return [this](const simd::CacheRecordView& r) { map_.add(r.path, r.hash, r.size, r.modified); };
  }

  // Parses the text up to the last seam, then keeps only what follows it. No seam yet: the piece grows.
  bool read_cut_piece() {
    char* d = data_.get();
    // Only the text not yet searched, and the end of what was, can hold a seam that is new.
    const std::size_t from = std::max(start_, searched_ >= kRecordSeam.size() ? searched_ - kRecordSeam.size() : 0);
    const std::size_t found = std::string_view(d + from, filled_ - from).rfind(kRecordSeam);
    searched_ = filled_;
    if (found == std::string_view::npos) return true;
    const std::size_t cut = from + found + kCommaInSeam;
    if (cut_before_) d[0] = '[';
    d[cut] = ']';
    if (!reader_.read(std::string_view(d, cut + 1), /*allow_empty=*/false, on_record())) return false;
    cut_before_ = true;
    // The cut byte opens the next piece.
    std::memmove(d, d + cut, filled_ - cut);
    filled_ -= cut;
    start_ = 1;
    searched_ = 0;
    return true;
  }

  CacheMap::Builder& map_;
  simd::LocalManifestReader reader_;
  std::size_t capacity_;
  std::unique_ptr<char[]> data_;
  std::size_t filled_ = 0;
  std::size_t start_ = 0;     // where the current piece's own text starts; a seam before it is no cut
  std::size_t searched_ = 0;  // the text before this was searched for a seam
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
    CacheMap::Builder map;
    // A record of the pretty form takes at least about 200 bytes.
    if (struct stat st {}; ::fstat(file.get(), &st) == 0 && st.st_size > 0) {
      map.reserve(static_cast<std::size_t>(st.st_size) / kPrettyRecordSize);
    }
    PieceReader pieces(map);
    switch (pieces.run(file.get())) {
      case PieceReader::Outcome::read:
        return std::move(map).finish();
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
