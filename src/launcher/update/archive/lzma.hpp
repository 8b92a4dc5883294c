#pragma once
// LZMA (ZIP method 14) through liblzma's raw LZMA1 decoder.
#include <lzma.h>

#include <cstdint>

#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

// Decodes one LZMA entry with `s`, whose dictionary the next entry reuses when it asks for the same size.
// `uncompressed_size` is the directory's size, which ends data that carries no end marker.
Status decompress_lzma(lzma_stream& s, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
