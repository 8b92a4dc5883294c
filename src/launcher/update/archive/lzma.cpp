#include "launcher/update/archive/lzma.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/update/archive/liblzma_run.hpp"

namespace launcher::update {

namespace {

// General-purpose flag bit 1 of an LZMA entry: an end marker ends its data.
constexpr std::uint16_t kEndMarker = 0x0002;

}  // namespace

// ZIP's LZMA entries start with a 2-byte encoder version, a 2-byte properties size (5) and the 5-byte
// LZMA properties; raw LZMA1 data follows.
Status decompress_lzma(lzma_stream& s, std::uint16_t flags, std::uint64_t uncompressed_size, ChunkSource& source,
                       ChunkSink& sink) {
  std::array<unsigned char, 9> header{};
  std::size_t have = 0;
  std::span<const unsigned char> rest;
  while (have < header.size()) {
    auto chunk = source.next();
    if (!chunk) return Fail(std::move(chunk.error()));
    if (chunk->empty()) return Fail(zip_error_text(ZIP_ER_EOF));
    const std::size_t n = std::min(header.size() - have, chunk->size());
    std::memcpy(header.data() + have, chunk->data(), n);
    have += n;
    rest = chunk->subspan(n);
  }
  if (header[2] != 5 || header[3] != 0) return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, header.data() + 4, 5) != LZMA_OK)
    return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
  std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(static_cast<lzma_options_lzma*>(filters[0].options),
                                                                   &std::free);
  // With an end marker the decoder runs to it, the size unknown, and the size is compared afterwards; without
  // one the directory's size ends the data, which must end there. (Given both, liblzma 5.4 fails when its
  // input ends inside the marker, so that the result would depend on where the reads cut the data.)
  const bool end_marker = (flags & kEndMarker) != 0;
  const std::uint64_t size = end_marker ? UINT64_MAX : uncompressed_size;  // all ones: unknown
  options->ext_flags = 0;
  options->ext_size_low = static_cast<std::uint32_t>(size);
  options->ext_size_high = static_cast<std::uint32_t>(size >> 32);

  // The raw decoder takes no memory limit: its need is checked before it reserves the dictionary.
  const std::uint64_t needed = lzma_raw_decoder_memusage(filters);
  if (needed == UINT64_MAX) return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
  if (needed > kLzmaMemoryLimit) {
    log_lzma_memory("LZMA", needed);
    return Fail(zip_error_text(ZIP_ER_MEMORY));
  }
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return Fail(zip_error_text(ZIP_ER_MEMORY));
  std::uint64_t produced = 0;
  return pump(source, sink, rest, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool ended) {
    lzma_ret r = LZMA_OK;
    produced += run_lzma(s, in, out, ended, r).size();
    // Output past the directory's size is a mismatch wherever the decoder stands.
    if (produced > uncompressed_size) return Step::size_mismatch;
    if (r == LZMA_STREAM_END && produced != uncompressed_size) return Step::size_mismatch;
    return lzma_step(r);
  });
}

}  // namespace launcher::update
