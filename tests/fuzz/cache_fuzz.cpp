// The hash-cache reader and writer: the fast reader accepts only what the strict reader accepts, with the
// same records, whatever the bytes after the text; whatever the public reader accepts it also accepts after
// another JSON parser has reformatted it, the writer can write, and reading the written text gives the same
// records, which write to the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "launcher/update/records/records.hpp"
#include "launcher/update/records/simd_readers.hpp"
#include "launcher/update/records/strict_records.hpp"

using launcher::update::LocalManifestFile;
using launcher::update::read_local_manifest;
using launcher::update::strict_read_local_manifest;
using launcher::update::write_local_manifest;
namespace simd = launcher::update::simd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes_of(data, size);
  const auto strict = strict_read_local_manifest(text);
  simd::LocalManifestReader reader;
  for (const std::string_view padding : fuzz::kPaddings) {
    const std::string padded = fuzz::padded(text, padding, simd::kPadding);
    std::vector<LocalManifestFile> fast;
    const bool read = reader.read(std::string_view(padded.data(), size), /*allow_empty=*/true,
                                  [&fast](const simd::CacheRecordView& r) {
                                    fast.push_back({std::string(r.path), std::string(r.hash), r.size, r.modified});
                                  });
    fuzz::require(!read || (strict && fast == strict.value()),
                  "the fast reader accepts only what the strict reader accepts, with the same records");
  }

  auto records = read_local_manifest(text);
  if (!records) return 0;

  for (const auto& r : records.value())
    fuzz::require(fuzz::valid_utf8(r.path) && fuzz::valid_utf8(r.hash), "paths and hashes are valid UTF-8");

  const auto again = fuzz::reformatted(text);
  fuzz::require(again.has_value(), "an accepted cache is JSON");
  auto reread = read_local_manifest(*again);
  fuzz::require(reread && reread.value() == records.value(), "the cache reads the same after reformatting");

  // Every time the reader gives lies after 1970, so the writer has no reason to fail.
  auto written = write_local_manifest(records.value());
  fuzz::require(written.ok(), "what was read can be written");
  auto back = read_local_manifest(written.value());
  fuzz::require(back && back.value() == records.value(), "the written cache reads back as the same records");
  auto rewritten = write_local_manifest(back.value());
  fuzz::require(rewritten && rewritten.value() == written.value(), "the records read back write the same text");
  return 0;
}
