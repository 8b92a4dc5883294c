#pragma once
// The manifest and hash-cache readers on simdjson's On Demand parser, which validates at several hundred
// MB/s: the reading rules of the strict readers (strict_records.hpp) on top of it. They look at every byte
// of the text, skipped values included, and accept only what the strict readers accept, with the same
// values. What they refuse is not necessarily unreadable (simdjson takes no number beyond a double's range,
// for one): the strict readers decide it again, and their verdict and failure text count.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "launcher/update/records/records.hpp"

namespace launcher::update::simd {

// The parser reads up to this many bytes past the end of its input; their content does not matter.
inline constexpr std::size_t kPadding = 64;

// `bytes` must be followed by kPadding readable bytes. Nothing when the parser refuses the text.
std::optional<GameManifest> read_game_manifest(std::string_view bytes);
// The same; a large manifest has its files read by several threads at once, and its bytes may be changed
// meanwhile: they are as they were when the call returns.
std::optional<GameManifest> read_game_manifest(char* bytes, std::size_t size);

// A cache record as read; its views live until the callback returns.
struct CacheRecordView {
  std::string_view path;
  std::string_view hash;
  std::uint64_t size = 0;
  FileTime modified;
};
using OnCacheRecord = std::function<void(const CacheRecordView&)>;

// Reads JSON arrays of LocalManifestFile, handing each record to a callback in order; keeps its parser's
// buffers from one text to the next.
class LocalManifestReader {
 public:
  LocalManifestReader();
  ~LocalManifestReader();
  LocalManifestReader(const LocalManifestReader&) = delete;
  LocalManifestReader& operator=(const LocalManifestReader&) = delete;

  // `bytes` must be followed by kPadding readable bytes. False when the parser refuses the text, or when it
  // is an empty array and `allow_empty` is false; records handed over before a refusal do not count.
  bool read(std::string_view bytes, bool allow_empty, const OnCacheRecord& on_record);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace launcher::update::simd
