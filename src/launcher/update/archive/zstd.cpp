#include "launcher/update/archive/zstd.hpp"

#include <zip.h>
// ZSTD_d_stableOutBuffer is among the parameters the library keeps apart as experimental.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "launcher/update/archive/decoder_pump.hpp"
#include "launcher/update/archive/little_endian.hpp"

namespace launcher::update {

namespace {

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

}  // namespace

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

}  // namespace launcher::update
