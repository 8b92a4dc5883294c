#pragma once
// Deflate (ZIP method 8) through ISA-L's inflater.
#include <isa-l/igzip_lib.h>

#include <memory>

#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

struct InflateStateDelete {
  void operator()(inflate_state* s) const { delete s; }
};

using InflateOwner = std::unique_ptr<inflate_state, InflateStateDelete>;

// An inflater state for raw deflate with the full 32 KiB window: its Huffman tables and window, kept from
// one entry to the next.
InflateOwner new_inflate_state();

// Inflates one raw deflate stream, up to and including its final block, with `s` reset first; bytes after
// the final block are ignored.
Status inflate_deflate(inflate_state& s, ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
