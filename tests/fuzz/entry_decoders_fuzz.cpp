// Every entry decoder gives the same result however its input is cut into chunks, and whether its state is
// fresh or was left by the inputs before (as one set of decoders serves every entry of an archive). Deflate
// has zlib as its reference: what zlib inflates, ISA-L's inflater inflates to the same bytes; Zstandard and
// XZ have the decoders the unpacker reports their failures with. Input: one byte
// choosing the method, one choosing the chunk sizes, the entry's uncompressed size as four bytes (least
// significant first; LZMA data without an end marker needs it), then the compressed data.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/decoding.hpp"
#include "launcher/update/archive/entry_decoders.hpp"

using launcher::update::decode_entry;
using launcher::update::decode_for_report;
using launcher::update::EntryDecoders;
using launcher::update::inflate_with_zlib;

namespace {

// Stored, deflate, Deflate64, bzip2, LZMA, Zstandard, XZ.
constexpr std::array<std::uint16_t, 7> kMethods = {0, 8, 9, 12, 14, 93, 95};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint16_t method = kMethods[data[0] % kMethods.size()];
  const std::uint8_t plan = data[1];
  const std::uint64_t uncompressed = std::uint64_t{data[2]} | std::uint64_t{data[3]} << 8 |
                                     std::uint64_t{data[4]} << 16 | std::uint64_t{data[5]} << 24;
  const std::string_view compressed = fuzz::bytes_of(data + 6, size - 6);
  static EntryDecoders* const used = new EntryDecoders;  // kept for the whole run
  const auto fresh = [&](auto& source, auto& sink) { return decode_entry(method, uncompressed, source, sink); };
  const auto reused = [&](auto& source, auto& sink) { return used->decode(method, uncompressed, source, sink); };

  const auto whole = fuzz::decode_in_chunks(compressed, 0, fresh);
  fuzz::require_same(whole, fuzz::decode_in_chunks(compressed, plan == 0 ? 1 : plan, reused));
  if (method == 8) {
    // ISA-L takes some streams that zlib refuses (incomplete Huffman codes), so only zlib's successes bind.
    const auto zlib = fuzz::decode_in_chunks(compressed, plan,
                                             [](auto& source, auto& sink) { return inflate_with_zlib(source, sink); });
    if (zlib.ok && !zlib.over_budget && !whole.over_budget)
      fuzz::require(whole.ok && whole.out == zlib.out, "what zlib inflates, ISA-L inflates to the same bytes");
  }
  if ((method == 93 || method == 95) && !whole.over_budget) {
    // A failing entry is decoded again for its text, so the decoder that reports must never fail where
    // the fast one succeeds, nor decode other bytes: an XZ stream whose check the CRC-32 of its output
    // passes, liblzma's own check passes too.
    const auto report = fuzz::decode_in_chunks(compressed, plan, [&](auto& source, auto& sink) {
      return decode_for_report(method, uncompressed, source, sink);
    });
    if (whole.ok && !report.over_budget)
      fuzz::require(report.ok && report.out == whole.out, "what the fast decoder decodes, the reporting one does");
    // Zstandard frames whose content fits the entry's size decode the same way both ways.
    if (method == 93 && report.ok && !report.over_budget && !report.out.empty() && report.out.size() <= uncompressed)
      fuzz::require(whole.ok && whole.out == report.out, "frames that fit the entry decode straight into it");
  }
  return 0;
}
