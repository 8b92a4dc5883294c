#pragma once
// bzip2 (ZIP method 12) through libbz2.
#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

// Decompresses one bzip2 stream with a decoder of its own, up to its end; bytes after it are ignored.
Status decompress_bzip2(ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
