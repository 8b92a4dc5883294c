// Every entry decoder gives the same result however its input is cut into chunks. Input: one byte
// choosing the method, one choosing the chunk sizes, the entry's uncompressed size as four bytes (least
// significant first; LZMA data without an end marker needs it), then the compressed data.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/decoding.hpp"
#include "launcher/update/archive/entry_decoders.hpp"

using launcher::update::decode_entry;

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
  const auto decode = [&](auto& source, auto& sink) { return decode_entry(method, uncompressed, source, sink); };

  fuzz::require_same(fuzz::decode_in_chunks(compressed, 0, decode),
                     fuzz::decode_in_chunks(compressed, plan == 0 ? 1 : plan, decode));
  return 0;
}
