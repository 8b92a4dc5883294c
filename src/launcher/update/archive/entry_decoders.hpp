#pragma once
// Decompression of one entry's data by its ZIP compression method.
#include <cstdint>

#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

// Whether `decode_entry` handles the method: stored, deflate, Deflate64, bzip2, LZMA, XZ and Zstandard.
bool method_supported(std::uint16_t method);

// Streams the compressed data of `source` through the method's decoder into `sink`. `uncompressed_size`
// is the size the directory gives; LZMA needs it when the data carries no end marker. Corrupt or truncated
// data fails with the ZIP reader's text; an LZMA or XZ entry whose decoder would need more than 256 MiB
// (its dictionary size comes from the data) fails with the out-of-memory text and a line on stderr.
Status decode_entry(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
