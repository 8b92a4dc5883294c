/*
 * Routes one entry's compressed bytes to the decoder of its ZIP method, keeping decoder states in
 * one heap State that EntryDecoders fills lazily per method and reuses across entries. Stored
 * entries are copied chunk by chunk, and Deflate64, bzip2 and streamed Zstandard keep no state
 * here. Zstandard entries with a known size within kZstdWholeLimit are decoded into a buffer that
 * only grows. decode_entry wraps a throwaway EntryDecoders for a single entry.
 */
#include "launcher/update/archive/entry_decoders.hpp"

#include <zip.h>

#include <memory>
#include <utility>

#include "launcher/update/archive/bzip2.hpp"
#include "launcher/update/archive/deflate64.hpp"
#include "launcher/update/archive/inflate.hpp"
#include "launcher/update/archive/liblzma_run.hpp"
#include "launcher/update/archive/lzma.hpp"
#include "launcher/update/archive/xz.hpp"
#include "launcher/update/archive/zstd.hpp"

namespace launcher::update {

namespace {

enum Method : std::uint16_t {
  kStored = ZIP_CM_STORE,
  kDeflate = ZIP_CM_DEFLATE,
  kDeflate64 = ZIP_CM_DEFLATE64,
  kBzip2 = ZIP_CM_BZIP2,
  kLzma = ZIP_CM_LZMA,
  kZstd = 93,
  kXz = ZIP_CM_XZ,
};

Status copy_stored(ChunkSource& source, ChunkSink& sink) {
  for (;;) {
    auto chunk = source.next();
    if (!chunk) return Fail(std::move(chunk.error()));
    // An empty chunk is the end of input, so the entry is done.
    if (chunk->empty()) return {};
    if (auto st = sink.write(chunk.value()); !st) return st;
  }
}

}  // namespace

bool method_supported(std::uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz:
      return true;
    default:
      return false;
  }
}

struct EntryDecoders::State {
  InflateOwner isal;
  LzmaOwner lzma;
  std::unique_ptr<XzDecoder> xz;
  std::unique_ptr<ZSTD_DCtx, ZstdFree> zstd;
  // The buffer Zstandard entries are decoded into, as big as the biggest such entry so far. Not zeroed:
  // only the pages a decoder writes are ever touched.
  std::unique_ptr<unsigned char[]> whole;
  // The bytes held by `whole`; it only grows, so a smaller entry reuses a larger buffer.
  std::size_t whole_size = 0;
};

EntryDecoders::EntryDecoders() : state_(std::make_unique<State>()) {}
EntryDecoders::~EntryDecoders() = default;

Status EntryDecoders::decode(std::uint16_t method, std::uint16_t flags, std::uint64_t uncompressed_size,
                             ChunkSource& source, ChunkSink& sink) {
  State& st = *state_;
  switch (method) {
    case kStored:
      return copy_stored(source, sink);
    case kDeflate:
      if (!st.isal) st.isal = new_inflate_state();
      return inflate_deflate(*st.isal, source, sink);
    case kDeflate64:
      return inflate_deflate64(source, sink);
    case kBzip2:
      return decompress_bzip2(source, sink);
    case kLzma:
      if (!st.lzma) st.lzma = new_lzma_stream();
      return decompress_lzma(*st.lzma, flags, uncompressed_size, source, sink);
    case kZstd:
      // A zero size, or one above kZstdWholeLimit, goes through the streaming decoder, so `whole`
      // never exceeds the limit.
      if (uncompressed_size == 0 || uncompressed_size > kZstdWholeLimit) return decompress_zstd_streaming(source, sink);
      if (!st.zstd) {
        st.zstd.reset(ZSTD_createDCtx());
        if (!st.zstd) return Fail(zip_error_text(ZIP_ER_MEMORY));
      }
      if (st.whole_size < uncompressed_size) {
        // The old buffer is freed before the new one is allocated, so both are never held at once:
        // growing from 4 MiB to 10 MiB peaks at 10 MiB, not 14.
        st.whole.reset();
        st.whole.reset(new unsigned char[uncompressed_size]);
        st.whole_size = uncompressed_size;
      }
      // The span covers only this entry's size, even when `whole` is larger.
      return decompress_zstd_whole(*st.zstd, std::span(st.whole.get(), uncompressed_size), source, sink);
    case kXz:
      if (!st.xz) st.xz = std::make_unique<XzDecoder>();
      return decompress_xz(*st.xz, source, sink);
    default:
      return Fail(zip_error_text(ZIP_ER_COMPNOTSUPP));
  }
}

Status decode_entry(std::uint16_t method, std::uint16_t flags, std::uint64_t uncompressed_size, ChunkSource& source,
                    ChunkSink& sink) {
  EntryDecoders decoders;
  return decoders.decode(method, flags, uncompressed_size, source, sink);
}

}  // namespace launcher::update
