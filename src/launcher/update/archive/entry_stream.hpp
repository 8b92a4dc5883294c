#pragma once
// The two ends an entry decoder works between: the entry's compressed bytes, pulled chunk by chunk, and
// the decompressed bytes, pushed chunk by chunk. One virtual call per chunk, never per byte.
#include <cstddef>
#include <span>
#include <string>

#include "base/result.hpp"

namespace launcher::update {

class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next chunk of input; an empty chunk means the input has ended.
  virtual Result<std::span<const unsigned char>> next() = 0;
};

class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual Status write(std::span<const unsigned char> bytes) = 0;
};

// Size of the buffers the decoders fill before handing their output on: small enough to stay in the
// core's own cache between decoding, the CRC-32 and write()'s copy into the page cache. With 256 KiB the
// kernel's copy of an archive of 1 MiB files took about twice as long.
inline constexpr std::size_t kOutputChunk = std::size_t{64} << 10;

// A buffer of `size` bytes owned by the calling thread and reused by every entry it unpacks, so that no
// entry pays for allocating and faulting in fresh buffers. `slot` tells the thread's buffers apart.
std::span<unsigned char> thread_buffer(int slot, std::size_t size);

// libzip's own text for one of its error codes (ZIP_ER_*), so that every method fails with the same words.
std::string zip_error_text(int zip_error_code);

}  // namespace launcher::update
