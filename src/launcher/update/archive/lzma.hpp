#pragma once
// LZMA (ZIP method 14) through liblzma's raw LZMA1 decoder.
#include <lzma.h>

#include <cstdint>

#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

// Decodes one LZMA entry with `s`, whose dictionary the next entry reuses when it asks for the same size.
// Where the entry's `flags` (general-purpose bit flags) have bit 1 set, an end marker ends the data and
// output of another size than `uncompressed_size`, the directory's, fails as a size mismatch; where bit 1 is
// clear, the data ends after that size, and data that goes on (an end marker too) is corrupt. Either way the
// result does not depend on how the input is cut.
Status decompress_lzma(lzma_stream& s, std::uint16_t flags, std::uint64_t uncompressed_size, ChunkSource& source,
                       ChunkSink& sink);

}  // namespace launcher::update
