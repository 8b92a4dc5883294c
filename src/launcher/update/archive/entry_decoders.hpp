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
  // stderr. Deflate goes through ISA-L's inflater, which takes some malformed streams that zlib refuses
  // and fails others at another point; a Zstandard frame that outgrows `uncompressed_size` fails as corrupt
  // where a streaming decoder would hand the excess on. A caller that must report a failing entry of such
  // a method (`reported_by_another_decoder`) decodes it once more with `decode_for_report`. What these
  // decoders decode, `decode_for_report` decodes to the same bytes.
  Status decode(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One entry through decoders of its own.
Status decode_entry(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

// Whether `EntryDecoders::decode` may fail at another point, with another text, than `decode_for_report`.
bool reported_by_another_decoder(std::uint16_t method);

// The entry through the decoders whose failure texts are the unpacker's: deflate through zlib, Zstandard
// streamed through a context of its own, every other method as `decode_entry`.
Status decode_for_report(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink);

// Raw deflate through zlib: stops after the final block, fails as `EntryDecoders::decode` words it.
Status inflate_with_zlib(ChunkSource& source, ChunkSink& sink);

}  // namespace launcher::update
