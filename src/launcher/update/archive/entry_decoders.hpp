#pragma once
// Decompression of one entry's data by its ZIP compression method.
#include <cstdint>
#include <memory>

#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

// Whether the decoders handle the method: stored, deflate, Deflate64, bzip2, LZMA, XZ and Zstandard.
bool method_supported(std::uint16_t method);

// The decoders of one unpacking run. The deflate, LZMA and XZ decoder states (tables, window, dictionary)
// are made for the first entry of their method and reset for every entry after it, so that an archive of
// many small entries does not pay for allocating and faulting them in again and again. One thread at a time.
class EntryDecoders {
 public:
  EntryDecoders();
  ~EntryDecoders();
  EntryDecoders(const EntryDecoders&) = delete;
  EntryDecoders& operator=(const EntryDecoders&) = delete;

  // Streams the compressed data of `source` through the method's decoder into `sink`. `uncompressed_size`
  // is the size the directory gives; LZMA needs it when the data carries no end marker. Corrupt or
  // truncated data fails with the ZIP reader's text; an LZMA or XZ entry whose decoder would need more
  // than 256 MiB (its dictionary size comes from the data) fails with the out-of-memory text and a line on
  // stderr. Deflate goes through ISA-L's inflater, which takes some malformed streams that zlib refuses
  // and fails others at another point: a caller that must report a failing deflate entry as zlib would
  // decodes it once more with `inflate_with_zlib`.
  Status decode(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One entry through decoders of its own.
Status decode_entry(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

// Raw deflate through zlib: stops after the final block, fails as `EntryDecoders::decode` words it.
Status inflate_with_zlib(ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
