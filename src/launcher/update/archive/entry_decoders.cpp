#include "launcher/update/archive/entry_decoders.hpp"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zip.h>
// ZSTD_d_stableOutBuffer is among the parameters the library keeps apart as experimental.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/update/archive/crc32.hpp"
#include "launcher/update/archive/deflate64.hpp"
#include "launcher/update/archive/little_endian.hpp"

namespace launcher::update {

std::string zip_error_text(int zip_error_code) {
  zip_error_t error;
  zip_error_init_with_code(&error, zip_error_code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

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

// Collects decoder output into one big buffer and hands it on when full.
class OutputBuffer {
 public:
  explicit OutputBuffer(ChunkSink& sink) : sink_(sink), buffer_(thread_buffer(1, kOutputChunk)) {}
  unsigned char* data() { return buffer_.data() + used_; }
  std::size_t room() const { return buffer_.size() - used_; }
  void produced(std::size_t n) { used_ += n; }
  // Hands on the buffer when it is full (or always, with `all`).
  Status flush(bool all = false) {
    if (used_ == 0 || (!all && used_ < buffer_.size())) return {};
    auto st = sink_.write(std::span(buffer_.data(), used_));
    used_ = 0;
    return st;
  }

 private:
  ChunkSink& sink_;
  std::span<unsigned char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

std::span<unsigned char> thread_buffer(int slot, std::size_t size) {
  thread_local std::vector<unsigned char> buffers[2];
  auto& buffer = buffers[slot];
  if (buffer.size() < size) buffer.resize(size);
  return std::span(buffer.data(), size);
}

namespace {

Status copy_stored(ChunkSource& source, ChunkSink& sink) {
  for (;;) {
    auto chunk = source.next();
    if (!chunk) return Fail(std::move(chunk.error()));
    if (chunk->empty()) return {};
    if (auto st = sink.write(chunk.value()); !st) return st;
  }
}

// What one run of a decoder reports, in the kinds every method words alike.
enum class Step { more, end, corrupt, size_mismatch, out_of_memory };

Status step_failure(Step step) {
  switch (step) {
    case Step::size_mismatch:
      return Fail(zip_error_text(ZIP_ER_INCONS));
    case Step::out_of_memory:
      return Fail(zip_error_text(ZIP_ER_MEMORY));
    default:
      return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
  }
}

// The loop every streaming library shares: feed input when the decoder has used it up, drain output when
// the buffer is full, stop when the decoder reports the end of its stream or a failure. `step` runs the
// decoder once and tells what it reported.
template <class Decode>
Status pump(ChunkSource& source, ChunkSink& sink, std::span<const unsigned char>& input, Decode step) {
  OutputBuffer out(sink);
  bool input_ended = false;
  for (;;) {
    if (input.empty() && !input_ended) {
      auto chunk = source.next();
      if (!chunk) return Fail(std::move(chunk.error()));
      input = chunk.value();
      input_ended = input.empty();
    }
    const std::size_t before_in = input.size();
    const std::size_t before_room = out.room();
    const Step r = step(input, out, input_ended);
    if (r != Step::more && r != Step::end) return step_failure(r);
    if (auto st = out.flush(r == Step::end); !st) return st;
    if (r == Step::end) return {};
    // No progress with every input byte given means the stream was cut short.
    if (input_ended && input.size() == before_in && out.room() == before_room) return Fail(zip_error_text(ZIP_ER_EOF));
  }
}

// ISA-L's inflater, its state (Huffman tables and the window) kept from one entry to the next.
Status inflate_deflate(inflate_state& s, ChunkSource& source, ChunkSink& sink) {
  isal_inflate_reset(&s);  // keeps raw deflate and the full window, as set when the state was made
  std::span<const unsigned char> input;
  return pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool) {
    const auto in_size = static_cast<std::uint32_t>(std::min<std::size_t>(in.size(), UINT32_MAX));
    s.next_in = const_cast<std::uint8_t*>(in.data());
    s.avail_in = in_size;
    s.next_out = out.data();
    s.avail_out = static_cast<std::uint32_t>(out.room());
    const int r = isal_inflate(&s);
    out.produced(out.room() - s.avail_out);
    in = in.subspan(in_size - s.avail_in);
    if (r < 0) return Step::corrupt;  // an invalid block, symbol or distance
    return s.block_state == ISAL_BLOCK_FINISH ? Step::end : Step::more;
  });
}

struct BzEnd {
  void operator()(bz_stream* s) const {
    BZ2_bzDecompressEnd(s);
    delete s;
  }
};

Status decompress_bzip2(ChunkSource& source, ChunkSink& sink) {
  auto raw = std::make_unique<bz_stream>();
  std::memset(raw.get(), 0, sizeof(bz_stream));
  if (BZ2_bzDecompressInit(raw.get(), 0, 0) != BZ_OK) return Fail(zip_error_text(ZIP_ER_MEMORY));
  std::unique_ptr<bz_stream, BzEnd> s(raw.release());
  std::span<const unsigned char> input;
  return pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool) {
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

struct LzmaEnd {
  void operator()(lzma_stream* s) const {
    lzma_end(s);
    delete s;
  }
};

using LzmaOwner = std::unique_ptr<lzma_stream, LzmaEnd>;

LzmaOwner new_lzma_stream() { return LzmaOwner(new lzma_stream(LZMA_STREAM_INIT)); }

// The most an LZMA or XZ decoder may take, its dictionary included. The headers ask for their dictionary
// size themselves (up to 4 GiB); client archives need far less than this.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

// An entry whose decoder would need more than the limit fails as out of memory, and this line says why.
void log_lzma_memory(const char* method, std::uint64_t needed) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  std::fprintf(stderr, "unzip: the %s decoder of an entry needs %llu MiB, more than the %llu MiB allowed\n", method,
               static_cast<unsigned long long>(needed / kMiB + (needed % kMiB != 0)),
               static_cast<unsigned long long>(kLzmaMemoryLimit / kMiB));
  std::fflush(stderr);
}

// What lzma_code's answer means for the entry. LZMA_BUF_ERROR is no progress: `pump` tells a cut-short
// stream from a full buffer.
Step lzma_step(lzma_ret r) {
  switch (r) {
    case LZMA_STREAM_END:
      return Step::end;
    case LZMA_OK:
    case LZMA_BUF_ERROR:
      return Step::more;
    case LZMA_MEM_ERROR:
      return Step::out_of_memory;
    default:
      return Step::corrupt;
  }
}

// Runs `s` once on `in` into `out`, its answer in `r`; returns what it produced.
std::span<const unsigned char> run_lzma(lzma_stream& s, std::span<const unsigned char>& in, OutputBuffer& out,
                                        bool ended, lzma_ret& r) {
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out.data();
  s.avail_out = out.room();
  r = lzma_code(&s, ended ? LZMA_FINISH : LZMA_RUN);
  const std::span<const unsigned char> produced(out.data(), out.room() - s.avail_out);
  out.produced(produced.size());
  in = in.subspan(in.size() - s.avail_in);
  return produced;
}

// ZIP's LZMA entries start with a 2-byte encoder version, a 2-byte properties size (5) and the 5-byte
// LZMA properties; raw LZMA1 data follows, ending with an end marker or after the known size.
Status decompress_lzma(lzma_stream& s, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink) {
  std::array<unsigned char, 9> header{};
  std::size_t have = 0;
  std::span<const unsigned char> rest;
  while (have < header.size()) {
    auto chunk = source.next();
    if (!chunk) return Fail(std::move(chunk.error()));
    if (chunk->empty()) return Fail(zip_error_text(ZIP_ER_EOF));
    const std::size_t n = std::min(header.size() - have, chunk->size());
    std::memcpy(header.data() + have, chunk->data(), n);
    have += n;
    rest = chunk->subspan(n);
  }
  if (header[2] != 5 || header[3] != 0) return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, header.data() + 4, 5) != LZMA_OK)
    return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
  std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(static_cast<lzma_options_lzma*>(filters[0].options),
                                                                   &std::free);
  // The size from the directory ends the data; an end marker right there is accepted too.
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<std::uint32_t>(uncompressed_size);
  options->ext_size_high = static_cast<std::uint32_t>(uncompressed_size >> 32);

  // The raw decoder takes no memory limit: its need is checked before it reserves the dictionary.
  const std::uint64_t needed = lzma_raw_decoder_memusage(filters);
  if (needed == UINT64_MAX) return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
  if (needed > kLzmaMemoryLimit) {
    log_lzma_memory("LZMA", needed);
    return Fail(zip_error_text(ZIP_ER_MEMORY));
  }
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return Fail(zip_error_text(ZIP_ER_MEMORY));
  return pump(source, sink, rest, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool ended) {
    lzma_ret r = LZMA_OK;
    run_lzma(s, in, out, ended, r);
    return lzma_step(r);
  });
}

struct IndexHashEnd {
  void operator()(lzma_index_hash* h) const { lzma_index_hash_end(h, nullptr); }
};

// The XZ decoder of a run: liblzma's block decoder, whose dictionary the next block and entry reuse when
// they ask for the same size, and the hash that checks each stream's index against its blocks.
struct XzDecoder {
  LzmaOwner block = new_lzma_stream();
  std::unique_ptr<lzma_index_hash, IndexHashEnd> index;
};

// A fixed-size field of an XZ stream (stream header and footer, block header), gathered across chunks.
class XzField {
 public:
  // Takes what `in` holds of the field's `size` bytes; true once the field is whole.
  bool gather(std::span<const unsigned char>& in, std::size_t size) {
    const std::size_t n = std::min(size - have_, in.size());
    std::memcpy(bytes_.data() + have_, in.data(), n);
    have_ += n;
    in = in.subspan(n);
    return have_ == size;
  }
  bool empty() const { return have_ == 0; }
  unsigned char first() const { return bytes_[0]; }
  // The whole field; the next gather starts a new one.
  const unsigned char* take() {
    have_ = 0;
    return bytes_.data();
  }

 private:
  std::array<unsigned char, LZMA_BLOCK_HEADER_SIZE_MAX> bytes_{};
  std::size_t have_ = 0;
};

// One XZ stream, walked here block by block (stream header, blocks, index, stream footer) with liblzma's
// parsers and block decoder, which check every header, size and index as its stream decoder does. A block
// with a CRC-32 check is decoded with liblzma's check off: the CRC-32 of its output, which ISA-L computes
// many times faster, is compared with the block's check field when the block ends, before its last output
// is handed on. Blocks with another check are checked by liblzma. Bytes after the stream are ignored.
Status decompress_xz(XzDecoder& x, ChunkSource& source, ChunkSink& sink) {
  x.index.reset(lzma_index_hash_init(x.index.release(), nullptr));
  if (!x.index) return Fail(zip_error_text(ZIP_ER_MEMORY));
  enum class Part { stream_header, block_header, block, index, stream_footer };
  Part part = Part::stream_header;
  XzField field;
  lzma_stream_flags flags{};
  lzma_block block{};  // the block decoder reads and writes it until the block ends
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
  std::uint32_t crc = kCrc32Initial;  // of the block's output so far, when it has a CRC-32 check
  std::span<const unsigned char> input;
  return pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool ended) {
    for (;;) {
      switch (part) {
        case Part::stream_header:
          if (!field.gather(in, LZMA_STREAM_HEADER_SIZE)) return Step::more;
          if (lzma_stream_header_decode(&flags, field.take()) != LZMA_OK) return Step::corrupt;
          part = Part::block_header;
          break;
        case Part::block_header: {
          if (in.empty()) return Step::more;
          if (field.empty() && in[0] == 0x00) {  // the index indicator
            part = Part::index;
            break;
          }
          const std::uint32_t size = lzma_block_header_size_decode(field.empty() ? in[0] : field.first());
          if (!field.gather(in, size)) return Step::more;
          block = lzma_block{};
          block.version = 1;  // the first with `ignore_check`
          block.header_size = size;
          block.check = flags.check;
          block.filters = filters.data();
          // On failure it frees what it decoded of the filters' options.
          if (lzma_block_header_decode(&block, nullptr, field.take()) != LZMA_OK) return Step::corrupt;
          // The filters name their dictionary size: the need is checked before the decoder reserves it.
          const std::uint64_t needed = lzma_raw_decoder_memusage(filters.data());  // UINT64_MAX: unknown filters
          const bool too_much = needed != UINT64_MAX && needed > kLzmaMemoryLimit;
          lzma_ret r = LZMA_OPTIONS_ERROR;
          if (needed != UINT64_MAX && !too_much) {
            block.ignore_check = flags.check == LZMA_CHECK_CRC32;
            r = lzma_block_decoder(x.block.get(), &block);
          }
          lzma_filters_free(filters.data(), nullptr);
          block.filters = nullptr;
          if (too_much) {
            log_lzma_memory("XZ", needed);
            return Step::out_of_memory;
          }
          if (r != LZMA_OK) return r == LZMA_MEM_ERROR ? Step::out_of_memory : Step::corrupt;
          crc = kCrc32Initial;
          part = Part::block;
          break;
        }
        case Part::block: {
          lzma_ret r = LZMA_OK;
          const auto produced = run_lzma(*x.block, in, out, ended, r);
          if (block.ignore_check) crc = crc32_update(crc, produced);
          if (r != LZMA_STREAM_END) return lzma_step(r);
          if (block.ignore_check && le32(block.raw_check) != crc) return Step::corrupt;
          if (lzma_index_hash_append(x.index.get(), lzma_block_unpadded_size(&block), block.uncompressed_size) !=
              LZMA_OK)
            return Step::corrupt;
          part = Part::block_header;
          break;
        }
        case Part::index: {
          if (in.empty()) return Step::more;
          std::size_t used = 0;
          const lzma_ret r = lzma_index_hash_decode(x.index.get(), in.data(), &used, in.size());
          in = in.subspan(used);
          if (r == LZMA_OK) return Step::more;
          if (r != LZMA_STREAM_END) return Step::corrupt;  // not the blocks decoded, or corrupt
          part = Part::stream_footer;
          break;
        }
        case Part::stream_footer: {
          if (!field.gather(in, LZMA_STREAM_HEADER_SIZE)) return Step::more;
          lzma_stream_flags footer{};
          if (lzma_stream_footer_decode(&footer, field.take()) != LZMA_OK) return Step::corrupt;
          if (footer.backward_size != lzma_index_hash_size(x.index.get())) return Step::corrupt;
          if (lzma_stream_flags_compare(&flags, &footer) != LZMA_OK) return Step::corrupt;
          return Step::end;
        }
      }
    }
  });
}

struct ZstdFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// A ZIP entry's Zstandard data is frames of the format that libzstd 1.0 fixed (RFC 8878). libzstd still
// decodes the frames of its pre-1.0 formats 0.5 to 0.7, but whether such a frame decodes, and with which
// text it fails, depends on how its input is cut into pieces (an eight-byte frame of format 0.6 decodes
// whole and fails fed two bytes at a time), so such frames fail here as corrupt data.
bool is_pre_1_0_zstd_frame(std::span<const unsigned char> start) {
  if (start.size() < 4) return false;
  const std::uint32_t magic = le32(start.data());
  return magic == 0xFD2FB51Eu || (magic >= 0xFD2FB522u && magic <= 0xFD2FB527u);
}

// The source's chunks for the Zstandard decoder, except that the start of a frame, up to the longest frame
// header, is gathered into one input (`frame_start`) when it lies across chunks, so that its magic number
// and the content size it declares can be read.
class ZstdInput final : public ChunkSource {
 public:
  explicit ZstdInput(ChunkSource& source) : source_(source) {}

  Result<std::span<const unsigned char>> next() override {
    if (failed_) return Fail(std::move(*failed_));
    if (!rest_.empty()) return std::exchange(rest_, {});
    if (ended_) return std::span<const unsigned char>();
    return source_.next();
  }

  // `in`, the input left at the start of a frame, joined with what follows it up to the longest frame
  // header, or to the end of the input. A failure to read is kept for the next call of `next`.
  std::span<const unsigned char> frame_start(std::span<const unsigned char> in) {
    if (in.size() >= kHeader || ended_ || failed_) return in;
    std::copy(in.begin(), in.end(), head_.begin());
    std::size_t held = in.size();
    while (held < kHeader) {
      auto chunk = next();
      if (!chunk) {
        failed_ = std::move(chunk.error());
        break;
      }
      const std::span<const unsigned char> more = chunk.value();
      if (more.empty()) {
        ended_ = true;
        break;
      }
      const std::size_t taken = std::min(kHeader - held, more.size());
      std::copy_n(more.begin(), taken, head_.begin() + held);
      held += taken;
      rest_ = more.subspan(taken);
    }
    return std::span<const unsigned char>(head_.data(), held);
  }

 private:
  static constexpr std::size_t kHeader = ZSTD_FRAMEHEADERSIZE_MAX;
  ChunkSource& source_;
  std::array<unsigned char, kHeader> head_{};
  std::span<const unsigned char> rest_;  // the chunk that the gathered bytes were taken from, after them
  bool ended_ = false;
  std::optional<std::string> failed_;
};

// What a libzstd error means for the entry.
Step zstd_failure(std::size_t error) {
  switch (ZSTD_getErrorCode(error)) {
    case ZSTD_error_memory_allocation:
    case ZSTD_error_frameParameter_windowTooLarge:
      return Step::out_of_memory;
    default:
      return Step::corrupt;
  }
}

// The content size that the frame starting `start` declares, or ZSTD_CONTENTSIZE_UNKNOWN.
unsigned long long declared_content_size(std::span<const unsigned char> start) {
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, start.data(), start.size()) != 0 || header.frameType != ZSTD_frame)
    return ZSTD_CONTENTSIZE_UNKNOWN;
  return header.frameContentSize;
}

// Zstandard data may hold several frames back to back; it has ended when the input has and the last
// frame is complete.
// The streaming decoder, a context of its own per entry: it decodes into the context's window buffer and
// copies out through the output chunks. A context kept from earlier entries keeps their buffers, and a
// corrupt frame (one whose data outgrows the content size it declares) then fails at another point, with
// another text, than in a fresh context.
Status decompress_zstd_streaming(ChunkSource& source, ChunkSink& sink) {
  std::unique_ptr<ZSTD_DCtx, ZstdFree> d(ZSTD_createDCtx());
  if (!d) return Fail(zip_error_text(ZIP_ER_MEMORY));
  std::size_t pending = 1;  // what ZSTD_decompressStream last said: 0 once a frame is complete
  bool any_input = false;
  bool frame_start = true;
  ZstdInput frames(source);
  std::span<const unsigned char> input;
  return pump(frames, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool ended) {
    if (ended && in.empty() && any_input && pending == 0) return Step::end;
    if (frame_start) {
      in = frames.frame_start(in);
      if (is_pre_1_0_zstd_frame(in)) return Step::corrupt;
    }
    ZSTD_inBuffer zin{in.data(), in.size(), 0};
    ZSTD_outBuffer zout{out.data(), out.room(), 0};
    const std::size_t r = ZSTD_decompressStream(d.get(), &zout, &zin);
    if (ZSTD_isError(r)) return zstd_failure(r);
    any_input = any_input || zin.pos > 0;
    pending = r;
    frame_start = r == 0;
    out.produced(zout.pos);
    in = in.subspan(zin.pos);
    return Step::more;
  });
}

// Entries up to this size are decoded straight into one buffer of the size the directory gives, which
// then serves as the decoder's window: no copy out of a window buffer, and no context or window to
// allocate per entry. Bigger entries stream through a context of their own.
constexpr std::uint64_t kZstdWholeLimit = std::uint64_t{16} << 20;

// The kept context decodes into `whole`, so frames whose content outgrows it fail as longer than the entry:
// a frame that declares its content size is judged by that size at its start, one that declares none when
// a block does not fit in what is left. A frame that declares a size that fits and then outgrows it is
// corrupt (libzstd reports it as "destination too small" or as corrupt, depending on how the input is cut).
Status decompress_zstd_whole(ZSTD_DCtx& d, std::span<unsigned char> whole, ChunkSource& source, ChunkSink& sink) {
  ZSTD_DCtx_reset(&d, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(ZSTD_DCtx_setParameter(&d, ZSTD_d_stableOutBuffer, 1))) return Fail(zip_error_text(ZIP_ER_MEMORY));
  ZSTD_outBuffer zout{whole.data(), whole.size(), 0};
  std::size_t handed = 0;
  std::size_t pending = 1;  // as in the streaming decoder
  bool any_input = false;
  bool frame_start = true;
  unsigned long long declared = ZSTD_CONTENTSIZE_UNKNOWN;  // by the frame being decoded
  ZstdInput frames(source);
  for (;;) {
    auto chunk = frames.next();
    if (!chunk) return Fail(std::move(chunk.error()));
    std::span<const unsigned char> in = chunk.value();
    if (in.empty()) break;
    while (!in.empty()) {
      if (frame_start) {
        in = frames.frame_start(in);
        if (is_pre_1_0_zstd_frame(in)) return step_failure(Step::corrupt);
        declared = declared_content_size(in);
        if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > zout.size - zout.pos)
          return step_failure(Step::size_mismatch);
      }
      // A whole input chunk at once: blocks that lie in it whole are decoded from it without a copy. (Fed
      // 16 KiB at a time, so that each call's output would be handed on while still in the core's cache,
      // the run took about 6% longer.)
      ZSTD_inBuffer zin{in.data(), in.size(), 0};
      const std::size_t r = ZSTD_decompressStream(&d, &zout, &zin);
      if (ZSTD_isError(r)) {
        const bool outgrown =
            ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall && declared == ZSTD_CONTENTSIZE_UNKNOWN;
        return step_failure(outgrown ? Step::size_mismatch : zstd_failure(r));
      }
      any_input = any_input || zin.pos > 0;
      pending = r;
      frame_start = r == 0;
      in = in.subspan(zin.pos);
      if (zout.pos > handed) {
        if (auto st = sink.write(whole.subspan(handed, zout.pos - handed)); !st) return st;
        handed = zout.pos;
      } else if (zin.pos == 0) {
        return step_failure(Step::corrupt);  // neither input taken nor output made
      }
    }
  }
  // Nothing at all, or a frame cut short.
  if (!any_input || pending != 0) return Fail(zip_error_text(ZIP_ER_EOF));
  return {};
}

struct IsalStateDelete {
  void operator()(inflate_state* s) const { delete s; }
};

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
  std::unique_ptr<inflate_state, IsalStateDelete> isal;
  LzmaOwner lzma;
  std::unique_ptr<XzDecoder> xz;
  std::unique_ptr<ZSTD_DCtx, ZstdFree> zstd;
  // The buffer Zstandard entries are decoded into, as big as the biggest such entry so far. Not zeroed:
  // only the pages a decoder writes are ever touched.
  std::unique_ptr<unsigned char[]> whole;
  std::size_t whole_size = 0;
};

EntryDecoders::EntryDecoders() : state_(std::make_unique<State>()) {}
EntryDecoders::~EntryDecoders() = default;

Status EntryDecoders::decode(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source,
                             ChunkSink& sink) {
  State& st = *state_;
  switch (method) {
    case kStored:
      return copy_stored(source, sink);
    case kDeflate:
      if (!st.isal) {
        st.isal.reset(new inflate_state{});
        isal_inflate_init(st.isal.get());
        st.isal->crc_flag = ISAL_DEFLATE;
        st.isal->hist_bits = 0;  // the full 32 KiB window
      }
      return inflate_deflate(*st.isal, source, sink);
    case kDeflate64:
      return inflate_deflate64(source, sink);
    case kBzip2:
      return decompress_bzip2(source, sink);
    case kLzma:
      if (!st.lzma) st.lzma = new_lzma_stream();
      return decompress_lzma(*st.lzma, uncompressed_size, source, sink);
    case kZstd:
      if (uncompressed_size == 0 || uncompressed_size > kZstdWholeLimit) return decompress_zstd_streaming(source, sink);
      if (!st.zstd) {
        st.zstd.reset(ZSTD_createDCtx());
        if (!st.zstd) return Fail(zip_error_text(ZIP_ER_MEMORY));
      }
      if (st.whole_size < uncompressed_size) {
        st.whole.reset();
        st.whole.reset(new unsigned char[uncompressed_size]);
        st.whole_size = uncompressed_size;
      }
      return decompress_zstd_whole(*st.zstd, std::span(st.whole.get(), uncompressed_size), source, sink);
    case kXz:
      if (!st.xz) st.xz = std::make_unique<XzDecoder>();
      return decompress_xz(*st.xz, source, sink);
    default:
      return Fail(zip_error_text(ZIP_ER_COMPNOTSUPP));
  }
}

Status decode_entry(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink) {
  EntryDecoders decoders;
  return decoders.decode(method, uncompressed_size, source, sink);
}

}  // namespace launcher::update
