#pragma once
// XZ (ZIP method 95), walked block by block with liblzma's parsers and block decoder.
#include <lzma.h>

#include <memory>

#include "launcher/update/archive/entry_stream.hpp"
#include "launcher/update/archive/liblzma_run.hpp"

namespace launcher::update {

struct IndexHashEnd {
  void operator()(lzma_index_hash* h) const { lzma_index_hash_end(h, nullptr); }
};

// The XZ decoder of a run: liblzma's block decoder, whose dictionary the next block and entry reuse when
// they ask for the same size, and the hash that checks each stream's index against its blocks.
struct XzDecoder {
  LzmaOwner block = new_lzma_stream();
  std::unique_ptr<lzma_index_hash, IndexHashEnd> index;
};

// XZ streams back to back, each walked here block by block (stream header, blocks, index, stream footer)
// with liblzma's parsers and block decoder, which check every header, size and index as its stream decoder
// does; each stream has its own check type and its own index. A block with a CRC-32 check is decoded with
// liblzma's check off: the CRC-32 of its output, which ISA-L computes many times faster, is compared with
// the block's check field when the block ends, before its last output is handed on. Blocks with another
// check are checked by liblzma. Between streams and after the last one there may be stream padding, zero
// bytes in fours; any other count fails as corrupt data, and so do other bytes that are not a stream
// header (fewer than a header's 12, at the end, are a stream cut short), as they do in `xz -dc`.
Status decompress_xz(XzDecoder& x, ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
