/*
 * Converts between file times and Unix seconds plus nanoseconds, and reads and writes the manifest
 * and cache records. Each reader first tries the simd reader on a padded copy. It falls back to
 * the strict reader only when the fast path yields nothing, so callers see the strict reader's
 * failure text. Writing checks every time first, then collects LocalManifestWriter's pieces into
 * one string.
 */
#include "launcher/update/records/records.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "launcher/update/records/local_manifest_writer.hpp"
#include "launcher/update/records/simd_readers.hpp"
#include "launcher/update/records/strict_records.hpp"

namespace launcher::update {

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kNanosPerUnit = 100;

}  // namespace

Result<FileTime> file_time_from_unix(std::uint64_t secs, std::uint64_t nanos) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Whole seconds inside nanos are carried first: nanos = 2'500'000'000 adds 2 to secs and leaves
  // 500'000'000, that is 5'000'000 units.
  std::uint64_t carry = nanos / kNanosPerSecond;
  if (secs > std::numeric_limits<std::uint64_t>::max() - carry) return Fail("file time out of range");
  secs += carry;
  std::uint64_t rest_units = (nanos % kNanosPerSecond) / kNanosPerUnit;
  // room is what int64 can still hold after the epoch offset and the sub-second units. secs may
  // not exceed room / 10'000'000, so the multiplication and sum below cannot overflow.
  std::uint64_t room = kMax - static_cast<std::uint64_t>(kUnixEpochUnits) - rest_units;
  if (secs > room / kUnitsPerSecond) return Fail("file time out of range");
  return FileTime{
      static_cast<std::int64_t>(secs * kUnitsPerSecond + rest_units + static_cast<std::uint64_t>(kUnixEpochUnits))};
}

Result<UnixTime> unix_time_of(FileTime t) {
  if (t.units < kUnixEpochUnits) return Fail("file time before 1970-01-01 00:00:00 UTC cannot be written");
  // Example: units = kUnixEpochUnits + 15'000'001 gives 1 second and 500'000'100 nanoseconds.
  auto since = static_cast<std::uint64_t>(t.units - kUnixEpochUnits);
  return UnixTime{since / kUnitsPerSecond, static_cast<std::uint32_t>(since % kUnitsPerSecond * kNanosPerUnit)};
}

Result<GameManifest> read_game_manifest(std::string_view bytes) {
  std::string padded;
  padded.reserve(bytes.size() + simd::kPadding);
  padded.append(bytes);
  return read_game_manifest_body(padded);
}

Result<GameManifest> read_game_manifest_body(std::string& body) {
  const std::size_t size = body.size();
  // The simd parser may read past the text into this padding. Resizing back afterwards restores
  // the body before the strict reader or the caller sees it.
  body.append(simd::kPadding, ' ');
  std::optional<GameManifest> fast = simd::read_game_manifest(body.data(), size);
  body.resize(size);
  if (fast) return std::move(*fast);
  return strict_read_game_manifest(body);
}

Result<std::vector<LocalManifestFile>> read_local_manifest(std::string_view text) {
  std::string padded;
  padded.reserve(text.size() + simd::kPadding);
  padded.append(text);
  padded.append(simd::kPadding, ' ');
  std::vector<LocalManifestFile> records;
  const bool fast = simd::LocalManifestReader().read(
      std::string_view(padded.data(), text.size()), /*allow_empty=*/true, [&records](const simd::CacheRecordView& r) {
        records.push_back(LocalManifestFile{std::string(r.path), std::string(r.hash), r.size, r.modified});
      });
  if (fast) return records;
  return strict_read_local_manifest(text);
}

Result<std::string> write_local_manifest(const std::vector<LocalManifestFile>& records) {
  // Every time is checked before any text: a time before 1970 is the failure even when a text is not UTF-8.
  for (const LocalManifestFile& r : records) {
    if (auto t = unix_time_of(r.modified); !t) return Fail(std::move(t.error()));
  }
  std::string text;
  // The sink simply appends each piece, so text ends as the whole file in order.
  LocalManifestWriter writer([&text](std::string_view piece) { text += piece; });
  for (const LocalManifestFile& r : records) {
    if (Status added = writer.add(r); !added) return Fail(std::move(added.error()));
  }
  writer.finish();
  return text;
}

}  // namespace launcher::update
