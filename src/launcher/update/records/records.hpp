#pragma once
// The game manifest and the hash-cache records ("local_manifest.json"), with their strict readers and the
// pretty writer of the cache.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher::update {

// A file time: 100-nanosecond units since 1601-01-01 00:00:00 UTC, on every platform.
struct FileTime {
  std::int64_t units = 0;
  auto operator<=>(const FileTime&) const = default;
};

// 100-ns units between 1601-01-01 and the Unix epoch.
inline constexpr std::int64_t kUnixEpochUnits = 116'444'736'000'000'000;

// Seconds and nanoseconds since the Unix epoch to a file time. Nanoseconds of a second or more carry into
// the seconds; the rest is cut (not rounded) to whole 100-ns units. Fails when the time does not fit.
Result<FileTime> file_time_from_unix(std::uint64_t secs, std::uint64_t nanos);

struct UnixTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // always a multiple of 100
};
// Fails for a time before the Unix epoch.
Result<UnixTime> unix_time_of(FileTime t);

struct ManifestFile {
  std::string path;  // relative to the game folder, "/" between parts
  std::string hash;  // SHA-256 as hexadecimal text, any letter case
  std::uint64_t size = 0;
};

struct GameManifest {
  std::string version;
  std::vector<ManifestFile> files;
};

struct LocalManifestFile {
  std::string path;
  std::string hash;
  std::uint64_t size = 0;
  FileTime modified;
  bool operator==(const LocalManifestFile&) const = default;
};

// The readers keep every rule of the strict readers (strict_records.hpp); their failure text is theirs.
Result<GameManifest> read_game_manifest(std::string_view bytes);
// The same for a whole answer body, read in place: the body gets room for the parser's padding (64 bytes
// past its end, spared a copy when its capacity has it) and keeps its content.
Result<GameManifest> read_game_manifest_body(std::string& body);
Result<std::vector<LocalManifestFile>> read_local_manifest(std::string_view text);
// The pretty form of the cache file, byte for byte. Fails when a time lies before 1970-01-01 UTC.
Result<std::string> write_local_manifest(const std::vector<LocalManifestFile>& records);

}  // namespace launcher::update
