/*
 * Reads a file's size, kind and modification time with stat, which follows links. The time is
 * converted from Unix seconds and nanoseconds into 100-nanosecond units shifted by
 * kUnixEpochUnits, saturating when the result overflows.
 */
#include "launcher/update/file_metadata.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "base/os_error.hpp"

namespace launcher::update {

FileTime file_time_from_timespec(const struct timespec& ts) {
  constexpr std::int64_t kUnitsPerSecond = 10'000'000;
  // tv_nsec is 0..999,999,999 even before 1970, so the cut is towards the earlier unit in both directions.
  std::int64_t units = 0;
  // Example: tv_sec 1 and tv_nsec 250 give 10,000,000 + 2 units before kUnixEpochUnits is added.
  // An overflow at any of the three steps saturates to the int64 extreme on the side of tv_sec's
  // sign.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(ts.tv_sec), kUnitsPerSecond, &units) ||
      __builtin_add_overflow(units, static_cast<std::int64_t>(ts.tv_nsec / 100), &units) ||
      __builtin_add_overflow(units, kUnixEpochUnits, &units)) {
    units = ts.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return FileTime{units};
}

Result<FileMetadata> read_metadata(const std::filesystem::path& p) { return read_metadata(p.c_str()); }

Result<FileMetadata> read_metadata(const char* p) {
  struct stat st {};
  if (::stat(p, &st) != 0) return Fail(os_error_text(errno));
  FileMetadata m;
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.modified = file_time_from_timespec(st.st_mtim);
  m.is_directory = S_ISDIR(st.st_mode);
  m.is_regular = S_ISREG(st.st_mode);
  return m;
}

}  // namespace launcher::update
