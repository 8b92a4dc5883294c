/*
 * Streams one bzip2 stream through libbz2 inside the shared pump loop, mapping each library result
 * to a Step.
 */
#include "launcher/update/archive/bzip2.hpp"

#include <bzlib.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "launcher/update/archive/decoder_pump.hpp"

namespace launcher::update {

namespace {

struct BzEnd {
  void operator()(bz_stream* s) const {
    // Ends the decoder and frees the stream it was given.
    BZ2_bzDecompressEnd(s);
    delete s;
  }
};

}  // namespace

Status decompress_bzip2(ChunkSource& source, ChunkSink& sink) {
  auto raw = std::make_unique<bz_stream>();
  // Zeroed allocator fields make libbz2 use its default allocation.
  std::memset(raw.get(), 0, sizeof(bz_stream));
  if (BZ2_bzDecompressInit(raw.get(), 0, 0) != BZ_OK) return Fail(zip_error_text(ZIP_ER_MEMORY));
  // Ownership passes to the closing deleter only after init succeeded, so BZ2_bzDecompressEnd
  // never runs on an uninitialised stream.
  std::unique_ptr<bz_stream, BzEnd> s(raw.release());
  std::span<const unsigned char> input;
  return pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool) {
    // avail_in is an unsigned int, so a larger span is offered in slices of at most UINT_MAX
    // bytes.
    const auto in_size = static_cast<unsigned>(std::min<std::size_t>(in.size(), UINT_MAX));
    s->next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    s->avail_in = in_size;
    s->next_out = reinterpret_cast<char*>(out.data());
    s->avail_out = static_cast<unsigned>(out.room());
    const int r = BZ2_bzDecompress(s.get());
    out.produced(out.room() - s->avail_out);
    in = in.subspan(in_size - s->avail_in);
    if (r == BZ_STREAM_END) return Step::end;
    if (r == BZ_OK) return Step::more;
    if (r == BZ_MEM_ERROR) return Step::out_of_memory;
    return Step::corrupt;
  });
}

}  // namespace launcher::update
