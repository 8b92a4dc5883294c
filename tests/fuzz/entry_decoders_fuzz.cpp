// Every entry decoder gives the same result however its input is cut into chunks, and whether its state is
// fresh or was left by the inputs before (as one set of decoders serves every entry of an archive). Deflate,
// XZ and Zstandard are held against reference decoders on the same bytes (zlib; liblzma's stream decoder
// with its own checks; libzstd streaming through a context of its own): both fail, or both succeed with the
// same bytes. XZ, and Zstandard where it streams too, fail with the text of the reference's kind of
// failure. Elsewhere the texts may differ: decoded into the entry's own buffer, libzstd finds some faults at
// other points than streaming, and content longer than the entry fails there as a size mismatch; ISA-L's
// inflater finds faults at other points than zlib, and takes Huffman codes that zlib refuses (incomplete
// ones), where nothing binds. Input: one byte choosing the method (its high bit sets the entry's
// general-purpose flag bit 1, which for LZMA says that an end marker ends the data), one choosing the chunk
// sizes, the entry's uncompressed size as four bytes (least significant first; LZMA data without an end
// marker needs it), then the compressed data.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/decoding.hpp"
#include "launcher/update/archive/entry_decoders.hpp"
#include "support/reference_decoders.hpp"

using launcher::update::decode_entry;
using launcher::update::EntryDecoders;

namespace {

// Stored, deflate, Deflate64, bzip2, LZMA, Zstandard, XZ.
constexpr std::array<std::uint16_t, 7> kMethods = {0, 8, 9, 12, 14, 93, 95};

// Zstandard entries of a known size up to this are decoded into a buffer of that size.
constexpr std::uint64_t kZstdWholeLimit = std::uint64_t{16} << 20;

// zlib's words for a Huffman code it refuses to build: one with lengths that do not fill the code.
bool refused_a_code(const reference::Decoded& zlib) {
  return zlib.reason == "invalid code lengths set" || zlib.reason == "invalid literal/lengths set" ||
         zlib.reason == "invalid distances set";
}

// Both succeed with the same bytes, or both fail; with `texts`, with the text of the reference's kind of
// failure.
void require_as_reference(const fuzz::Decoded& got, const reference::Decoded& want, bool texts) {
  if (got.over_budget || want.outcome == reference::Outcome::over_budget) return;
  fuzz::require(got.ok == (want.outcome == reference::Outcome::decoded), "it succeeds where the reference does");
  if (got.ok) {
    fuzz::require(got.out == want.out, "it decodes the bytes the reference decodes");
  } else if (texts) {
    fuzz::require(got.error == reference::entry_text(want.outcome), "it fails as the reference does");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint16_t method = kMethods[(data[0] & 0x7F) % kMethods.size()];
  const std::uint16_t flags = (data[0] & 0x80) != 0 ? 0x0002 : 0;
  const std::uint8_t plan = data[1];
  const std::uint64_t uncompressed = std::uint64_t{data[2]} | std::uint64_t{data[3]} << 8 |
                                     std::uint64_t{data[4]} << 16 | std::uint64_t{data[5]} << 24;
  const std::string_view compressed = fuzz::bytes_of(data + 6, size - 6);
  static EntryDecoders* const used = new EntryDecoders;  // kept for the whole run
  const auto fresh = [&](auto& source, auto& sink) { return decode_entry(method, flags, uncompressed, source, sink); };
  const auto reused = [&](auto& source, auto& sink) { return used->decode(method, flags, uncompressed, source, sink); };

  const auto whole = fuzz::decode_in_chunks(compressed, 0, fresh);
  fuzz::require_same(whole, fuzz::decode_in_chunks(compressed, plan == 0 ? 1 : plan, reused));
  if (method == 8) {
    const auto zlib = reference::inflate(compressed, fuzz::kDecodeBudget);
    if (!refused_a_code(zlib)) require_as_reference(whole, zlib, false);
  }
  if (method == 95) require_as_reference(whole, reference::xz(compressed, fuzz::kDecodeBudget), true);
  if (method == 93) {
    const auto want = reference::zstd(compressed, fuzz::kDecodeBudget);
    if (uncompressed == 0 || uncompressed > kZstdWholeLimit) {
      require_as_reference(whole, want, true);
    } else if (want.outcome == reference::Outcome::decoded && want.out.size() > uncompressed) {
      fuzz::require(whole.over_budget || (!whole.ok && whole.error == "Zip archive inconsistent"),
                    "frames longer than the entry fail as a size mismatch");
    } else {
      require_as_reference(whole, want, false);
    }
  }
  return 0;
}
