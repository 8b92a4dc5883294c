#pragma once
// Zstandard (ZIP method 93) through libzstd: streaming through a context of its own, or straight into one
// buffer of the entry's size.
#include <zstd.h>

#include <cstdint>
#include <span>

#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

struct ZstdFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Entries up to this size are decoded straight into one buffer of the size the directory gives, which
// then serves as the decoder's window: no copy out of a window buffer, and no context or window to
// allocate per entry. Bigger entries stream through a context of their own.
inline constexpr std::uint64_t kZstdWholeLimit = std::uint64_t{16} << 20;

// Zstandard data may hold several frames back to back; it has ended when the input has and the last
// frame is complete.
// The streaming decoder, a context of its own per entry: it decodes into the context's window buffer and
// copies out through the output chunks. A context kept from earlier entries keeps their buffers, and a
// corrupt frame (one whose data outgrows the content size it declares) then fails at another point, with
// another text, than in a fresh context.
Status decompress_zstd_streaming(ChunkSource& source, ChunkSink& sink);

// The kept context decodes into `whole`, so frames whose content outgrows it fail as longer than the entry:
// a frame that declares its content size is judged by that size at its start, one that declares none when
// a block does not fit in what is left. A frame that declares a size that fits and then outgrows it is
// corrupt (libzstd reports it as "destination too small" or as corrupt, depending on how the input is cut).
Status decompress_zstd_whole(ZSTD_DCtx& d, std::span<unsigned char> whole, ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
