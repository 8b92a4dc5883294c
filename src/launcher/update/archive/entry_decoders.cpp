#include "launcher/update/archive/entry_decoders.hpp"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zip.h>
#include <zlib.h>
// ZSTD_d_stableOutBuffer is among the parameters the library keeps apart as experimental.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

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

// The loop every streaming library shares: feed input when the decoder has used it up, drain output when
// the buffer is full, stop when the decoder reports the end of its stream. `step` runs the decoder once and
// returns 1 at the end of the stream, 0 to go on, or -1 on corrupt data (with `last_error` set).
template <class Step>
Status pump(ChunkSource& source, ChunkSink& sink, std::span<const unsigned char>& input, Step step) {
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
    const int r = step(input, out, input_ended);
    if (r < 0) return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
    if (auto st = out.flush(r > 0); !st) return st;
    if (r > 0) return {};
    // No progress with every input byte given means the stream was cut short.
    if (input_ended && input.size() == before_in && out.room() == before_room) return Fail(zip_error_text(ZIP_ER_EOF));
  }
}

struct InflateEnd {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};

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
    if (r < 0) return -1;
    return s.block_state == ISAL_BLOCK_FINISH ? 1 : 0;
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
    if (r == BZ_STREAM_END) return 1;
    if (r == BZ_OK) return 0;
    return -1;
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

// An entry whose decoder would need more than the limit fails as out of memory; the log says why.
Status refuse_lzma_memory(const char* method, std::uint64_t needed) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  std::fprintf(stderr, "unzip: the %s decoder of an entry needs %llu MiB, more than the %llu MiB allowed\n", method,
               static_cast<unsigned long long>(needed / kMiB + (needed % kMiB != 0)),
               static_cast<unsigned long long>(kLzmaMemoryLimit / kMiB));
  std::fflush(stderr);
  return Fail(zip_error_text(ZIP_ER_MEMORY));
}

// `last` is what lzma_code returned last.
Status run_lzma(lzma_stream& s, ChunkSource& source, ChunkSink& sink, std::span<const unsigned char> input,
                lzma_ret& last) {
  return pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool ended) {
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data();
    s.avail_out = out.room();
    const lzma_ret r = lzma_code(&s, ended ? LZMA_FINISH : LZMA_RUN);
    last = r;
    out.produced(out.room() - s.avail_out);
    in = in.subspan(in.size() - s.avail_in);
    if (r == LZMA_STREAM_END) return 1;
    if (r == LZMA_OK) return 0;
    if (r == LZMA_BUF_ERROR) return 0;  // no progress; `pump` tells a cut-short stream from a full buffer
    return -1;
  });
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
  if (needed > kLzmaMemoryLimit) return refuse_lzma_memory("LZMA", needed);
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return Fail(zip_error_text(ZIP_ER_MEMORY));
  lzma_ret last = LZMA_OK;
  return run_lzma(s, source, sink, rest, last);
}

// The last bytes an XZ decoder took. When it reports the end of a stream, they end with the stream's index
// and footer, which it has checked, and before the index lies the last block's check field.
class XzTail {
 public:
  void add(std::span<const unsigned char> taken) {
    if (taken.size() >= bytes_.size()) {
      std::memcpy(bytes_.data(), taken.data() + taken.size() - bytes_.size(), bytes_.size());
      size_ = bytes_.size();
      return;
    }
    const std::size_t keep = std::min(size_, bytes_.size() - taken.size());
    std::memmove(bytes_.data(), bytes_.data() + size_ - keep, keep);
    if (!taken.empty()) std::memcpy(bytes_.data() + keep, taken.data(), taken.size());
    size_ = keep + taken.size();
  }
  std::span<const unsigned char> last(std::size_t n) const {
    return std::span(bytes_).subspan(size_ - std::min(n, size_), std::min(n, size_));
  }
  // At the end of a stream: whether `crc`, the CRC-32 of everything decoded, is what the check of each of
  // its blocks holds. Known only for a stream of no block or of one; nullopt for more.
  std::optional<bool> checks_hold(std::uint32_t crc) const {
    if (size_ < 12) return std::nullopt;
    const unsigned char* footer = bytes_.data() + size_ - 12;
    const std::uint64_t index_size = (std::uint64_t{le32(footer + 4)} + 1) * 4;
    if (12 + index_size > size_) return std::nullopt;
    const unsigned char* index = footer - index_size;  // indicator 0x00, then the number of records
    if (index[1] == 0) return true;
    if (index[1] != 1 || 12 + index_size + 4 > size_) return std::nullopt;
    return le32(index - 4) == crc;
  }

 private:
  // A one-block index is at most 28 bytes; the footer takes 12 and the check 4.
  std::array<unsigned char, 64> bytes_{};
  std::size_t size_ = 0;
};

// An XZ stream whose blocks carry a CRC-32 check is decoded with liblzma's own check off (`ignoring`):
// the CRC-32 of the output, which ISA-L computes many times faster, is compared with the check field at
// the end of the stream, before the last output is handed on, where liblzma would compare them. Streams
// of several blocks cannot be checked so (the blocks' bounds in the output are not known) and fail as
// corrupt; a caller that reports them decodes them again with the check on (`fast` false), which every
// stream with another check gets from the start.
Status decompress_xz(lzma_stream& s, ChunkSource& source, ChunkSink& sink, bool fast, bool& ignoring) {
  // Each block header names its filters; the decoder stops with LZMA_MEMLIMIT_ERROR before reserving more.
  // Initialising the same stream again keeps its dictionary when the next entry asks for the same size.
  ignoring = fast;
  if (lzma_stream_decoder(&s, kLzmaMemoryLimit, fast ? LZMA_IGNORE_CHECK | LZMA_TELL_ANY_CHECK : 0) != LZMA_OK)
    return Fail(zip_error_text(ZIP_ER_MEMORY));
  lzma_ret last = LZMA_OK;
  XzTail tail;
  std::uint32_t crc = kCrc32Initial;
  std::span<const unsigned char> input;
  auto st = pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool ended) {
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data();
    s.avail_out = out.room();
    lzma_ret r = lzma_code(&s, ended ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = out.room() - s.avail_out;
    if (ignoring) {
      tail.add(in.first(in.size() - s.avail_in));
      crc = crc32_update(crc, std::span<const unsigned char>(out.data(), produced));
    }
    out.produced(produced);
    in = in.subspan(in.size() - s.avail_in);
    if (r == LZMA_GET_CHECK) {
      // The stream header has been read: its 12 bytes are all the decoder took so far.
      if (lzma_get_check(&s) == LZMA_CHECK_CRC32) return 0;
      ignoring = false;
      std::array<unsigned char, 12> header{};
      const auto taken = tail.last(header.size());
      std::copy(taken.begin(), taken.end(), header.begin());
      r = lzma_stream_decoder(&s, kLzmaMemoryLimit, 0);
      if (r == LZMA_OK) {
        s.next_in = header.data();
        s.avail_in = taken.size();
        s.next_out = nullptr;
        s.avail_out = 0;
        r = lzma_code(&s, LZMA_RUN);
      }
    }
    last = r;
    if (r == LZMA_STREAM_END) {
      if (!ignoring) return 1;
      const auto held = tail.checks_hold(crc);
      return held.value_or(false) ? 1 : -1;
    }
    if (r == LZMA_OK) return 0;
    if (r == LZMA_BUF_ERROR) return 0;  // no progress; `pump` tells a cut-short stream from a full buffer
    return -1;
  });
  if (!st && last == LZMA_MEMLIMIT_ERROR) {
    ignoring = false;  // refused alike with the check on or off
    return refuse_lzma_memory("XZ", lzma_memusage(&s));
  }
  if (!st && last == LZMA_MEM_ERROR) return Fail(zip_error_text(ZIP_ER_MEMORY));
  return st;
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

// The source's chunks for the Zstandard decoder, except that a frame's first four bytes (its magic number),
// when they lie across chunks, are gathered into one input (`frame_start`) so that they can be checked.
class ZstdInput final : public ChunkSource {
 public:
  explicit ZstdInput(ChunkSource& source) : source_(source) {}

  Result<std::span<const unsigned char>> next() override {
    if (failed_) return Fail(std::move(*failed_));
    if (!rest_.empty()) return std::exchange(rest_, {});
    if (ended_) return std::span<const unsigned char>();
    return source_.next();
  }

  // `in`, the input left at the start of a frame, joined with what follows it up to the frame's magic
  // number, or to the end of the input. A failure to read is kept for the next call of `next`.
  std::span<const unsigned char> frame_start(std::span<const unsigned char> in) {
    if (in.size() >= kMagic || ended_ || failed_) return in;
    std::copy(in.begin(), in.end(), head_.begin());
    std::size_t held = in.size();
    while (held < kMagic) {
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
      const std::size_t taken = std::min(kMagic - held, more.size());
      std::copy_n(more.begin(), taken, head_.begin() + held);
      held += taken;
      rest_ = more.subspan(taken);
    }
    return std::span<const unsigned char>(head_.data(), held);
  }

 private:
  static constexpr std::size_t kMagic = 4;
  ChunkSource& source_;
  std::array<unsigned char, kMagic> head_{};
  std::span<const unsigned char> rest_;  // the chunk that the gathered bytes were taken from, after them
  bool ended_ = false;
  std::optional<std::string> failed_;
};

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
    if (ended && in.empty() && any_input && pending == 0) return 1;
    if (frame_start) {
      in = frames.frame_start(in);
      if (is_pre_1_0_zstd_frame(in)) return -1;
    }
    ZSTD_inBuffer zin{in.data(), in.size(), 0};
    ZSTD_outBuffer zout{out.data(), out.room(), 0};
    const std::size_t r = ZSTD_decompressStream(d.get(), &zout, &zin);
    if (ZSTD_isError(r)) return -1;
    any_input = any_input || zin.pos > 0;
    pending = r;
    frame_start = r == 0;
    out.produced(zout.pos);
    in = in.subspan(zin.pos);
    return 0;
  });
}

// Entries up to this size are decoded straight into one buffer of the size the directory gives, which
// then serves as the decoder's window: no copy out of a window buffer, and no context or window to
// allocate per entry. Bigger entries stream through a context of their own.
constexpr std::uint64_t kZstdWholeLimit = std::uint64_t{16} << 20;

// The kept context decodes into `whole`: the frames' content must fit in it. A frame that outgrows it
// fails as corrupt here where the streaming decoder hands the excess on (and the sink counts it); the
// caller that reports such an entry decodes it again with `decode_for_report`.
Status decompress_zstd_whole(ZSTD_DCtx& d, std::span<unsigned char> whole, ChunkSource& source, ChunkSink& sink) {
  ZSTD_DCtx_reset(&d, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(ZSTD_DCtx_setParameter(&d, ZSTD_d_stableOutBuffer, 1))) return Fail(zip_error_text(ZIP_ER_MEMORY));
  ZSTD_outBuffer zout{whole.data(), whole.size(), 0};
  std::size_t handed = 0;
  std::size_t pending = 1;  // as in the streaming decoder
  bool any_input = false;
  bool frame_start = true;
  ZstdInput frames(source);
  for (;;) {
    auto chunk = frames.next();
    if (!chunk) return Fail(std::move(chunk.error()));
    std::span<const unsigned char> in = chunk.value();
    if (in.empty()) break;
    while (!in.empty()) {
      if (frame_start) {
        in = frames.frame_start(in);
        if (is_pre_1_0_zstd_frame(in)) return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
      }
      // A whole input chunk at once: blocks that lie in it whole are decoded from it without a copy. (Fed
      // 16 KiB at a time, so that each call's output would be handed on while still in the core's cache,
      // the run took about 6% longer.)
      ZSTD_inBuffer zin{in.data(), in.size(), 0};
      const std::size_t r = ZSTD_decompressStream(&d, &zout, &zin);
      if (ZSTD_isError(r)) return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));
      any_input = any_input || zin.pos > 0;
      pending = r;
      frame_start = r == 0;
      in = in.subspan(zin.pos);
      if (zout.pos > handed) {
        if (auto st = sink.write(whole.subspan(handed, zout.pos - handed)); !st) return st;
        handed = zout.pos;
      } else if (zin.pos == 0) {
        return Fail(zip_error_text(ZIP_ER_COMPRESSED_DATA));  // neither input taken nor output made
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
  LzmaOwner xz;
  std::unique_ptr<ZSTD_DCtx, ZstdFree> zstd;
  // The buffer Zstandard entries are decoded into, as big as the biggest such entry so far. Not zeroed:
  // only the pages a decoder writes are ever touched.
  std::unique_ptr<unsigned char[]> whole;
  std::size_t whole_size = 0;
  bool decode_again = false;  // what `decode_again_to_report` tells
};

EntryDecoders::EntryDecoders() : state_(std::make_unique<State>()) {}
EntryDecoders::~EntryDecoders() = default;

Status EntryDecoders::decode(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source,
                             ChunkSink& sink) {
  State& st = *state_;
  st.decode_again = false;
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
      st.decode_again = true;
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
      st.decode_again = true;
      return decompress_zstd_whole(*st.zstd, std::span(st.whole.get(), uncompressed_size), source, sink);
    case kXz:
      if (!st.xz) st.xz = new_lzma_stream();
      return decompress_xz(*st.xz, source, sink, true, st.decode_again);
    default:
      return Fail(zip_error_text(ZIP_ER_COMPNOTSUPP));
  }
}

bool EntryDecoders::decode_again_to_report() const { return state_->decode_again; }

Status decode_entry(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink) {
  EntryDecoders decoders;
  return decoders.decode(method, uncompressed_size, source, sink);
}

Status decode_for_report(std::uint16_t method, std::uint64_t uncompressed_size, ChunkSource& source, ChunkSink& sink) {
  switch (method) {
    case kDeflate:
      return inflate_with_zlib(source, sink);
    case kZstd:
      return decompress_zstd_streaming(source, sink);
    case kXz: {
      auto s = new_lzma_stream();
      bool ignoring = false;
      return decompress_xz(*s, source, sink, false, ignoring);
    }
    default:
      return decode_entry(method, uncompressed_size, source, sink);
  }
}

Status inflate_with_zlib(ChunkSource& source, ChunkSink& sink) {
  std::unique_ptr<z_stream, InflateEnd> z(new z_stream{});
  // Raw deflate: ZIP entries carry no zlib header. (inflateEnd on a stream whose init failed is a no-op.)
  if (inflateInit2(z.get(), -MAX_WBITS) != Z_OK) return Fail(zip_error_text(ZIP_ER_MEMORY));
  std::span<const unsigned char> input;
  return pump(source, sink, input, [&](std::span<const unsigned char>& in, OutputBuffer& out, bool) {
    const auto in_size = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
    z->next_in = const_cast<Bytef*>(in.data());
    z->avail_in = in_size;
    z->next_out = out.data();
    z->avail_out = static_cast<uInt>(out.room());
    const int r = inflate(z.get(), Z_NO_FLUSH);
    out.produced(out.room() - z->avail_out);
    in = in.subspan(in_size - z->avail_in);
    if (r == Z_STREAM_END) return 1;
    if (r == Z_OK || r == Z_BUF_ERROR) return 0;
    return -1;
  });
}

}  // namespace launcher::update
