#pragma once
// Decompression of one entry's data by its ZIP compression method.
#include <cstdint>
#include <memory>

#include "launcher/update/archive/entry_stream.hpp"

namespace launcher::update {

// Whether the decoders handle the method: stored, deflate, Deflate64, bzip2, LZMA, XZ and Zstandard.
bool method_supported(std::uint16_t method);

// The decoders of one unpacking run. The deflate, LZMA, XZ and Zstandard decoder states (tables, window,
// dictionary, context) are made for the first entry of their method and reset for every entry after it, so
// that an archive of many small entries does not pay for allocating and faulting them in again and again.
// Zstandard entries of up to 16 MiB are decoded straight into one buffer kept for the run. One thread at a
// time.
class EntryDecoders {
 public:
  EntryDecoders();
  ~EntryDecoders();
  EntryDecoders(const EntryDecoders&) = delete;
  EntryDecoders& operator=(const EntryDecoders&) = delete;

  // Streams the compressed data of `source` through the method's decoder into `sink`: deflate through
  // ISA-L's inflater, XZ block by block with each CRC-32 check compared with the CRC-32 of the block's
  // output. `flags` are the entry's general-purpose bit flags and `uncompressed_size` the size the
  // directory gives; LZMA reads bit 1 (an end marker ends the data) and needs the size when there is no end
  // marker. A failure is worded from what the decoder reports, in the ZIP reader's texts: corrupt data; data
  // cut short; content of another size than the directory's in an LZMA entry with an end marker, and content
  // longer than a Zstandard entry decoded into its buffer, as a size mismatch; memory the decoder could not
  // have, as out of memory (an LZMA or XZ decoder that would need more than 256 MiB, its dictionary size
  // coming from the data, also writes a line on stderr). ISA-L's inflater takes some malformed deflate
  // streams that zlib refuses (incomplete Huffman codes); what zlib inflates, it inflates to the same bytes.
  Status decode(std::uint16_t method, std::uint16_t flags, std::uint64_t uncompressed_size, ChunkSource& source,
                ChunkSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One entry through decoders of its own.
Status decode_entry(std::uint16_t method, std::uint16_t flags, std::uint64_t uncompressed_size, ChunkSource& source,
                    ChunkSink& sink);

}  // namespace launcher::update
