#pragma once
// A streaming inflater for Deflate64 (ZIP method 9, "enhanced deflate"): Deflate with a 64 KiB window,
// length code 285 meaning 3 + 16 extra bits, and distance codes 30 and 31 (14 extra bits each).
#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

// Inflates one raw Deflate64 stream from `source` into `sink`, up to and including its final block; bytes
// after the final block are ignored. Invalid or truncated data fails with the ZIP reader's text.
Status inflate_deflate64(ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
