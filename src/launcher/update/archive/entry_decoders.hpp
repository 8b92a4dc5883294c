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

  // Streams the compressed data of `source` through the method's decoder into `sink`. `uncompressed_size`
  // is the size the directory gives; LZMA needs it when the data carries no end marker. Corrupt or
  // truncated data fails with the ZIP reader's text; an LZMA or XZ entry whose decoder would need more
  // than 256 MiB (its dictionary size comes from the data) fails with the out-of-memory text and a line on
  // stderr. Some decoders here fail at another point, with another text, than the unpacker always has:
  // ISA-L's inflater takes some malformed deflate streams that zlib refuses and fails others elsewhere; a
  // Zstandard frame that outgrows `uncompressed_size` fails as corrupt where a streaming decoder hands the
  // excess on; an XZ stream with CRC-32 checks is checked against the CRC-32 of its output at its end, and
  // one of several blocks fails as corrupt. When `decode_again_to_report` says so, a caller that must
  // report a failing entry decodes it once more with `decode_for_report`. What these decoders decode,
  // `decode_for_report` decodes to the same bytes.
  Status decode(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

  // Whether the last `decode` went through one of the decoders above whose failures `decode_for_report`
  // words as the unpacker always has.
  bool decode_again_to_report() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One entry through decoders of its own.
Status decode_entry(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

// The entry through the decoders whose failure texts are the unpacker's: deflate through zlib, Zstandard
// streamed through a context of its own, XZ with liblzma's checks, every other method as `decode_entry`.
Status decode_for_report(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

// Raw deflate through zlib: stops after the final block, fails as `EntryDecoders::decode` words it.
Status inflate_with_zlib(ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
