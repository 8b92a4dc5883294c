#pragma once
// The decoders the entry decoders are held against, on the same bytes: zlib for raw deflate, liblzma's
// own stream decoder with its checks for XZ (every stream of the data) and its decoder for .lzma files,
// and libzstd streaming through a context of its own for Zstandard. Each takes the whole input at once and
// tells what it decoded, or what kind of failure it reported.
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

enum class Outcome { decoded, corrupt, cut_short, out_of_memory, over_budget };

struct Decoded {
  Outcome outcome = Outcome::corrupt;
  std::string out;
  std::string reason;  // zlib's message when it refuses a stream
};

// The text the entry decoders give for a failure of this kind.
inline std::string_view entry_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::cut_short:
      return "Premature end of file";
    case Outcome::out_of_memory:
      return "Malloc failure";
    default:
      return "Compressed data invalid";
  }
}

namespace detail {

inline const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Appends `n` decoded bytes; false once the output has passed `budget`.
inline bool keep(Decoded& d, const unsigned char* data, std::size_t n, std::size_t budget) {
  d.out.append(reinterpret_cast<const char*>(data), n);
  if (d.out.size() <= budget) return true;
  d.outcome = Outcome::over_budget;
  return false;
}

}  // namespace detail

// Raw deflate, as ZIP entries carry it: up to the final block, bytes after it ignored.
inline Decoded inflate(std::string_view data, std::size_t budget) {
  Decoded d;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {Outcome::out_of_memory, {}, {}};
  z.next_in = const_cast<Bytef*>(detail::bytes(data));
  z.avail_in = static_cast<uInt>(data.size());
  std::array<unsigned char, 65536> buffer;
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    if (!detail::keep(d, buffer.data(), buffer.size() - z.avail_out, budget)) break;
    if (r == Z_OK) continue;
    if (r == Z_STREAM_END) {
      d.outcome = Outcome::decoded;
    } else if (r == Z_BUF_ERROR) {
      d.outcome = Outcome::cut_short;  // all input taken, room left, no progress
    } else if (r == Z_MEM_ERROR) {
      d.outcome = Outcome::out_of_memory;
    } else {
      d.outcome = Outcome::corrupt;
      d.reason = z.msg ? z.msg : "";
    }
    break;
  }
  inflateEnd(&z);
  return d;
}

namespace detail {

// All of `data` through the liblzma decoder `s` was set up as, which it ends.
inline Decoded liblzma(lzma_stream& s, std::string_view data, std::size_t budget) {
  Decoded d;
  s.next_in = bytes(data);
  s.avail_in = data.size();
  std::array<unsigned char, 65536> buffer;
  for (;;) {
    s.next_out = buffer.data();
    s.avail_out = buffer.size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    if (!keep(d, buffer.data(), buffer.size() - s.avail_out, budget)) break;
    if (r == LZMA_OK) continue;
    if (r == LZMA_STREAM_END) {
      d.outcome = Outcome::decoded;
    } else if (r == LZMA_BUF_ERROR) {
      d.outcome = Outcome::cut_short;
    } else if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) {
      d.outcome = Outcome::out_of_memory;
    } else {
      d.outcome = Outcome::corrupt;
    }
    break;
  }
  lzma_end(&s);
  return d;
}

}  // namespace detail

// XZ streams back to back, with stream padding (zero bytes in fours) between and after them, as `xz -dc`
// decodes them: every check verified by liblzma, nothing else allowed after the last stream. Decoders may
// take 256 MiB, as the entry decoders may.
inline Decoded xz(std::string_view data, std::size_t budget) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, std::uint64_t{256} << 20, LZMA_CONCATENATED) != LZMA_OK)
    return {Outcome::out_of_memory, {}, {}};
  return detail::liblzma(s, data, budget);
}

// A .lzma file ("LZMA alone": 5 properties bytes, the size as 8 bytes or all ones when unknown, raw LZMA1
// data), as liblzma's decoder for the format reads it.
inline Decoded lzma_alone(std::string_view data, std::size_t budget) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, std::uint64_t{256} << 20) != LZMA_OK) return {Outcome::out_of_memory, {}, {}};
  return detail::liblzma(s, data, budget);
}

// Zstandard frames back to back, up to the end of the input, which must end a frame. Frames of libzstd's
// pre-1.0 formats are refused as corrupt, as the entry decoders refuse them.
inline Decoded zstd(std::string_view data, std::size_t budget) {
  Decoded d;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (!context) return {Outcome::out_of_memory, {}, {}};
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::array<unsigned char, 65536> buffer;
  std::size_t pending = 1;  // 0 once a frame is complete and handed out
  for (;;) {
    const std::string_view rest = data.substr(in.pos);
    if (pending == 0 && rest.empty() && in.pos > 0) {
      d.outcome = Outcome::decoded;
      break;
    }
    if (pending == 0 || in.pos == 0) {  // at the start of a frame
      const auto* start = detail::bytes(rest);
      const std::uint32_t magic =
          rest.size() < 4 ? 0 : start[0] | start[1] << 8 | start[2] << 16 | unsigned{start[3]} << 24;
      if (magic == 0xFD2FB51Eu || (magic >= 0xFD2FB522u && magic <= 0xFD2FB527u)) {
        d.outcome = Outcome::corrupt;
        break;
      }
    }
    ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
    const std::size_t before = in.pos;
    const std::size_t r = ZSTD_decompressStream(context, &out, &in);
    if (ZSTD_isError(r)) {
      const auto code = ZSTD_getErrorCode(r);
      const bool memory = code == ZSTD_error_memory_allocation || code == ZSTD_error_frameParameter_windowTooLarge;
      d.outcome = memory ? Outcome::out_of_memory : Outcome::corrupt;
      break;
    }
    if (!detail::keep(d, buffer.data(), out.pos, budget)) break;
    pending = r;
    if (in.pos == before && out.pos == 0) {
      d.outcome = Outcome::cut_short;  // nothing at all, or a frame that the input ends inside
      break;
    }
  }
  ZSTD_freeDCtx(context);
  return d;
}

}  // namespace reference
