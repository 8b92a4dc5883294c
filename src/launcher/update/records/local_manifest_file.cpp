#include "launcher/update/records/local_manifest_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/os_error.hpp"
#include "launcher/common/output_tree.hpp"
#include "launcher/update/records/simd_readers.hpp"
#include "launcher/update/records/strict_records.hpp"

namespace launcher::update {

namespace {

// A piece is parsed once this much text has gathered.
constexpr std::size_t kPieceSize = 256 * 1024;

// Where the pretty form of the cache ends one record and begins the next; the cut goes at its comma.
constexpr std::string_view kRecordSeam = "\n  },\n  {";
constexpr std::size_t kCommaInSeam = 4;
constexpr std::size_t kPrettyRecordSize = 200;

// A file this large is read by several threads, each taking one range of it.
constexpr off_t kParallelFrom = 1024 * 1024;
constexpr unsigned kMaxReaders = 4;

// The file's text is one JSON array, read in pieces cut at commas between its elements: the first piece
// is the text up to the first cut with "]" in the comma's place, every later one "[" in the place of its
// cut, followed by the text up to the next cut and "]", the last one running to the end of the file. Each
// piece must parse as a whole JSON text, and a piece next to a cut must hold at least one element. Then
// the whole text is a valid array exactly when every piece is (element lists joined by commas are one
// element list, and the white space around the first and the last piece is the text's own), and every
// element is read whole inside its piece, whatever the cut places are. So finding them is only a matter
// of speed: they are looked for where the pretty writer puts them (kRecordSeam). A text written otherwise
// has no such places, or others that make a piece unreadable; it is then read in one piece, or by the
// strict reader. The cuts also split the file into ranges that threads read at the same time, each into
// records of its own, joined in file order at the end.
class RangeReader {
 public:
  // Reads [begin, end) of the file: `begin` is 0 or the comma of a cut, `end` the comma of a cut or the
  // file's end (`size`).
  RangeReader(int fd, off_t begin, off_t end, off_t size)
      : fd_(fd),
        at_(begin),
        end_(end),
        first_(begin == 0),
        last_(end == size),
        capacity_(2 * kPieceSize),
        data_(alloc(capacity_)) {}

  // The outcome for the range: read, refused by the fast parser (the strict reader decides), or a failed
  // read of the file.
  enum class Outcome { read, refused, io_error };

  Outcome run() {
    while (at_ < end_) {
      if (filled_ == capacity_) grow();
      const std::size_t want = std::min(capacity_ - filled_, static_cast<std::size_t>(end_ - at_));
      const ssize_t n = ::pread(fd_, data_.get() + filled_, want, at_);
      if (n < 0) {
        if (errno == EINTR) continue;
        errno_ = errno;
        return Outcome::io_error;
      }
      if (n == 0) break;  // the file has become shorter: what was read is parsed, and fails
      filled_ += static_cast<std::size_t>(n);
      at_ += n;
      if (filled_ - start_ >= kPieceSize && !read_cut_piece()) return Outcome::refused;
    }
    // The rest is the range's last piece. Only the range of an empty file can have none, and no text is no
    // array.
    if (filled_ == 0) return first_ && last_ ? Outcome::refused : Outcome::read;
    char* d = data_.get();
    if (!first_ || cut_before_) d[0] = '[';
    std::size_t size = filled_;
    if (!last_) d[size++] = ']';  // in the place of the comma that follows the range
    const bool whole_file = first_ && last_ && !cut_before_;
    return reader_.read(std::string_view(d, size), /*allow_empty=*/whole_file, on_record()) ? Outcome::read
                                                                                            : Outcome::refused;
  }

  int error_number() const { return errno_; }
  CacheMap::Builder& records() { return map_; }

 private:
  // The parser may read kPadding bytes past a piece, and a piece may take one byte past the text read:
  // the buffer always has room for both.
  static std::unique_ptr<char[]> alloc(std::size_t capacity) {
    auto p = std::make_unique_for_overwrite<char[]>(capacity + 1 + simd::kPadding);
    std::memset(p.get() + capacity, ' ', 1 + simd::kPadding);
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
    if (!first_ || cut_before_) d[0] = '[';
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

  int fd_;
  off_t at_;
  off_t end_;
  bool first_;
  bool last_;
  CacheMap::Builder map_;
  simd::LocalManifestReader reader_;
  std::size_t capacity_;
  std::unique_ptr<char[]> data_;
  std::size_t filled_ = 0;
  std::size_t start_ = 0;     // where the current piece's own text starts; a seam before it is no cut
  std::size_t searched_ = 0;  // the text before this was searched for a seam
  bool cut_before_ = false;
  int errno_ = 0;
};

// The comma of the first seam at or after `from`, or `size` when there is none; -1 for a failed read.
off_t seam_at_or_after(int fd, off_t from, off_t size) {
  std::string window(64 * 1024, '\0');
  for (off_t at = std::max<off_t>(0, from - static_cast<off_t>(kCommaInSeam)); at < size;) {
    const ssize_t n = ::pread(fd, window.data(), window.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? -1 : size;
    const std::string_view text(window.data(), static_cast<std::size_t>(n));
    for (std::size_t found = text.find(kRecordSeam); found != std::string_view::npos;
         found = text.find(kRecordSeam, found + 1)) {
      const off_t comma = at + static_cast<off_t>(found + kCommaInSeam);
      if (comma >= from) return comma;
    }
    if (static_cast<std::size_t>(n) < kRecordSeam.size()) return size;
    at += n - static_cast<off_t>(kRecordSeam.size()) + 1;
  }
  return size;
}

enum class Outcome { read, refused, io_error };

// Reads the whole file into `map` in ranges, several at a time for a large file.
Outcome read_ranges(int fd, off_t size, CacheMap::Builder& map, int& error_number) {
  unsigned readers = 1;
  if (size >= kParallelFrom) readers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxReaders);
  std::vector<off_t> bounds{0};
  for (unsigned r = 1; r < readers; ++r) {
    const off_t b = seam_at_or_after(fd, size / readers * r, size);
    if (b < 0) return Outcome::refused;  // the ranges' reads will tell what failed
    bounds.push_back(std::max(b, bounds.back()));
  }
  bounds.push_back(size);

  std::vector<std::unique_ptr<RangeReader>> ranges;
  for (std::size_t r = 0; r + 1 < bounds.size(); ++r) {
    if (bounds[r] < bounds[r + 1] || r == 0)
      ranges.push_back(std::make_unique<RangeReader>(fd, bounds[r], bounds[r + 1], size));
  }
  std::vector<RangeReader::Outcome> outcomes(ranges.size(), RangeReader::Outcome::refused);
  {
    // A range that runs out of memory is refused; the strict reader then decides, or fails the same way.
    const auto run = [&ranges, &outcomes](std::size_t r) {
      try {
        outcomes[r] = ranges[r]->run();
      } catch (const std::bad_alloc&) {
        outcomes[r] = RangeReader::Outcome::refused;
      }
    };
    std::vector<std::jthread> threads;
    for (std::size_t r = 1; r < ranges.size(); ++r) {
      try {
        threads.emplace_back(run, r);
      } catch (const std::system_error&) {
        run(r);  // no thread to be had: read it here
      }
    }
    run(0);
  }  // the threads are joined here
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    if (outcomes[r] == RangeReader::Outcome::io_error) {
      error_number = ranges[r]->error_number();
      return Outcome::io_error;
    }
  }
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    if (outcomes[r] != RangeReader::Outcome::read) return Outcome::refused;
    map.append(std::move(ranges[r]->records()));
  }
  return Outcome::read;
}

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
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Fail(os_error_text(errno));
  {
    CacheMap::Builder map;
    // A record of the pretty form takes at least about 200 bytes.
    map.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) / kPrettyRecordSize);
    int error_number = 0;
    switch (read_ranges(file.get(), st.st_size, map, error_number)) {
      case Outcome::read:
        return std::move(map).finish();
      case Outcome::io_error:
        return Fail(os_error_text(error_number));
      case Outcome::refused:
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
