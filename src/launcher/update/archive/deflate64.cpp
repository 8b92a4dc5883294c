/*
 * Inflates a deflate-format stream with a 64 KiB window, a length code carrying 16 extra bits and
 * 32 distance codes, reading from a ChunkSource and writing to a ChunkSink. inflate_deflate64
 * creates one Inflater, whose run walks the blocks: stored, fixed-code or dynamic-code. The two
 * coded kinds share one symbol loop over Huffman tables. Input bits gather least-significant first
 * in a 64-bit buffer, refilled to at least 56 bits before each step. Output collects in one vector
 * that keeps the last window for back-references and hands older bytes on once the write position
 * reaches kFlushAt. A failure records its text once and returns false up the call chain.
 */
#include "launcher/update/archive/deflate64.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace launcher::update {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kFastBits = 10;  // codes up to this length decode with one table look-up
// Equals the farthest distance: the last distance base 49153 plus 14 extra bits of 16383 gives
// 65536.
constexpr std::size_t kWindow = std::size_t{1} << 16;
// The last length symbol has base 3 and 16 extra bits, so it reaches 3 + 65535 = 65538.
constexpr std::size_t kMaxMatch = 3 + 0xFFFF;
constexpr std::size_t kFlushAt = kWindow + kOutputChunk;  // below this a whole match still fits

// Base and extra-bit count for length symbols 257..285. The last entry spans 3..65538 rather than
// one fixed length.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance symbols 0..31; the last two, with 14 extra bits each, cover 32769..65536.
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which code-length code lengths arrive in a dynamic header; entries past ncode stay
// 0.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: a direct table for short codes, counts and sorted symbols for the rest.
struct Huffman {
  std::array<std::uint16_t, 1u << kFastBits> fast{};  // symbol << 4 | length; 0 = longer code or none
  // count[len] is the number of symbols with that code length; count[0] is cleared because length
  // 0 means unused.
  std::array<std::uint16_t, kMaxCodeBits + 1> count{};
  // Symbols sorted by code length, then by value; 288 entries fit the largest alphabet.
  std::array<std::uint16_t, 288> symbol{};

  // False when the lengths over-subscribe the code. Incomplete codes are accepted; their unused bit
  // patterns fail when met.
  bool build(const std::uint8_t* lengths, unsigned n) {
    count.fill(0);
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    // left is the number of codes still free at each length. For example, three codes of length 1
    // give 2 − 3 = −1 and are rejected.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
    // offset[len] is where length-len symbols start in symbol. With one code of length 1 and two
    // of length 2: offset[2] = 1, offset[3] = 3.
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count[len];
    std::array<std::uint32_t, kMaxCodeBits + 1> next_code{};
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      // The first canonical code of each length. With the counts above, length 1 starts at 0b0 and
      // length 2 at 0b10.
      code = (code + count[len - 1]) << 1;
      next_code[len] = code;
    }
    fast.fill(0);
    for (unsigned sym = 0; sym < n; ++sym) {
      const unsigned len = lengths[sym];
      if (len == 0) continue;
      symbol[offset[len]++] = static_cast<std::uint16_t>(sym);
      const std::uint32_t c = next_code[len]++;
      if (len > kFastBits) continue;
      std::uint32_t reversed = 0;
      // Codes are read one bit at a time from the low end of the bit buffer, so the table is
      // indexed by the bit-reversed code.
      for (unsigned b = 0; b < len; ++b) reversed |= ((c >> b) & 1u) << (len - 1 - b);
      // Every index whose low len bits match gets the entry; a 3-bit code fills 1024 / 8 = 128
      // slots.
      for (std::uint32_t idx = reversed; idx < fast.size(); idx += 1u << len)
        fast[idx] = static_cast<std::uint16_t>(sym << 4 | len);
    }
    return true;
  }
};

class Inflater {
 public:
  // Sized so that a whole match begun while pos_ < kFlushAt still fits.
  Inflater(ChunkSource& source, ChunkSink& sink) : source_(source), sink_(sink), out_(kFlushAt + kMaxMatch) {}

  Status run() {
    if (!inflate()) return Fail(std::move(error_));
    // The final block ended inside the zero bits added past the input, so the stream was cut
    // short.
    if (count_ < padded_) return Fail(zip_error_text(ZIP_ER_EOF));
    // Writes whatever output was not handed on yet, window bytes included.
    return sink_.write(std::span(out_.data() + flushed_, pos_ - flushed_));
  }

 private:
  // A failure met after reading into the stand-in bits past the end of the input means the stream was cut
  // short, whatever the bits seemed to say.
  bool fail(int zip_code) {
    if (count_ < padded_) zip_code = ZIP_ER_EOF;
    if (error_.empty()) error_ = zip_error_text(zip_code);
    return false;
  }

  // Makes at least 56 bits available. After the input has ended, zero bits stand in for the missing
  // input; reading one of them means the stream was cut short.
  bool refill() {
    // Fast path: loads 8 bytes but advances only by the whole bytes that fit. With count_ = 10 it
    // advances 6 bytes and count_ becomes 10 | 56 = 58. The uncounted bytes above count_ are the
    // next input bytes, so reloading them with OR gives the same bits.
    if (end_ - cur_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, cur_, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      bits_ |= v << count_;
      cur_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    return refill_slow();
  }

  bool refill_slow() {
    // Clears the bits above count_ that the fast path read ahead, before OR-ing bytes in one at a
    // time.
    bits_ &= count_ == 0 ? 0 : ~std::uint64_t{0} >> (64 - count_);
    while (count_ < 56) {
      if (cur_ == end_ && !ended_) {
        auto chunk = source_.next();
        if (!chunk) {
          error_ = std::move(chunk.error());
          return false;
        }
        // An empty chunk marks the end of input; only from then on are zero bytes added.
        if (chunk->empty()) {
          ended_ = true;
        } else {
          cur_ = chunk->data();
          end_ = cur_ + chunk->size();
        }
        continue;
      }
      if (cur_ == end_) {
        // A zero byte added earlier was already consumed, so the stream ended before the decoder
        // stopped reading.
        if (count_ < padded_) return fail(ZIP_ER_EOF);
        padded_ += 8;
      } else {
        bits_ |= std::uint64_t{*cur_++} << count_;
      }
      count_ += 8;
    }
    if (count_ < padded_) return fail(ZIP_ER_EOF);
    return true;
  }

  std::uint32_t take(unsigned n) {
    // Takes the low n bits, least significant first; callers refill first, so n never exceeds
    // count_.
    const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return v;
  }

  // One symbol; needs 15 available bits. -1 for a bit pattern that is no code.
  int decode(const Huffman& h) {
    // A short code resolves in one look-up; its length sits in the low 4 bits of the entry.
    const std::uint16_t e = h.fast[bits_ & ((1u << kFastBits) - 1)];
    if (e != 0) {
      take(e & 15u);
      return e >> 4;
    }
    // Canonical decode, one bit per length. When code − n < first, the code falls among this
    // length's n codes, at symbol[index + code − first].
    std::uint64_t b = bits_;
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<int>(b & 1u);
      b >>= 1;
      const int n = h.count[len];
      if (code - n < first) {
        take(len);
        return h.symbol[static_cast<std::size_t>(index + code - first)];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    // No length up to 15 matched, for example an unused pattern of an incomplete code.
    return -1;
  }

  // Hands on everything but the last window, which later matches may still reach.
  bool make_room() {
    // Below kFlushAt there is room for another literal or a full match, so nothing is written yet.
    if (pos_ < kFlushAt) return true;
    if (auto st = sink_.write(std::span(out_.data() + flushed_, pos_ - flushed_)); !st) {
      error_ = std::move(st.error());
      return false;
    }
    // Keeps the last 64 KiB at the front; every later distance (at most 65536) still reaches into
    // it.
    std::memmove(out_.data(), out_.data() + pos_ - kWindow, kWindow);
    pos_ = flushed_ = kWindow;
    return true;
  }

  bool inflate() {
    bool last = false;
    while (!last) {
      if (!refill()) return false;
      // The block header: the final-block bit, then the 2-bit block type; type 3 falls to the
      // failure case.
      last = take(1) != 0;
      switch (take(2)) {
        case 0:
          if (!stored()) return false;
          break;
        case 1:
          if (!fixed_built_) build_fixed();
          if (!codes(fixed_lit_, fixed_dist_)) return false;
          break;
        case 2:
          if (!dynamic()) return false;
          break;
        default:
          return fail(ZIP_ER_COMPRESSED_DATA);
      }
    }
    return true;
  }

  bool stored() {
    // Stored data starts on a byte boundary, so the bits left in the current byte are dropped.
    take(count_ & 7u);
    if (!refill()) return false;
    const std::uint32_t len = take(16);
    // The second 16 bits must be the one's complement of the length.
    if ((take(16) ^ 0xFFFFu) != len) return fail(ZIP_ER_COMPRESSED_DATA);
    std::uint32_t left = len;
    // Whole bytes already in the bit buffer come first; after the alignment above count_ is a
    // multiple of 8.
    while (left > 0 && count_ >= 8) {
      if (!make_room()) return false;
      out_[pos_++] = static_cast<std::uint8_t>(take(8));
      --left;
    }
    if (count_ < padded_) return fail(ZIP_ER_EOF);
    // The rest comes straight from the input; bits the last refill read ahead are stale from here on.
    if (left > 0) bits_ = 0;
    while (left > 0) {
      if (cur_ == end_) {
        if (ended_) return fail(ZIP_ER_EOF);
        auto chunk = source_.next();
        if (!chunk) {
          error_ = std::move(chunk.error());
          return false;
        }
        if (chunk->empty()) return fail(ZIP_ER_EOF);
        cur_ = chunk->data();
        end_ = cur_ + chunk->size();
      }
      if (!make_room()) return false;
      // The copy is bounded by the bytes left in the block, the bytes left in the chunk and the
      // room left in out_.
      std::size_t n = std::min<std::size_t>({left, static_cast<std::size_t>(end_ - cur_), kFlushAt + kMaxMatch - pos_});
      std::memcpy(out_.data() + pos_, cur_, n);
      pos_ += n;
      cur_ += n;
      left -= static_cast<std::uint32_t>(n);
    }
    return true;
  }

  void build_fixed() {
    std::array<std::uint8_t, 288> lit{};
    // Fixed code lengths: 0–143 get 8 bits, 144–255 get 9, 256–279 get 7, 280–287 get 8.
    for (unsigned i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<std::uint8_t, 32> dist{};
    dist.fill(5);
    fixed_lit_.build(lit.data(), 288);
    fixed_dist_.build(dist.data(), 32);
    // Built only once, on the first fixed block, then reused.
    fixed_built_ = true;
  }

  bool dynamic() {
    // Counts from the header: 257..288 literal/length codes, 1..32 distance codes, 4..19
    // code-length codes.
    const unsigned nlit = take(5) + 257;
    const unsigned ndist = take(5) + 1;
    const unsigned ncode = take(4) + 4;
    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < ncode; ++i) {
      if (!refill()) return false;
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
    }
    Huffman& lengths_code = dynamic_lit_;  // reused: the literal code is built only after the lengths are read
    if (!lengths_code.build(code_lengths.data(), 19)) return fail(ZIP_ER_COMPRESSED_DATA);

    std::array<std::uint8_t, 288 + 32> lengths{};
    unsigned i = 0;
    while (i < nlit + ndist) {
      if (!refill()) return false;
      const int sym = decode(lengths_code);
      if (sym < 0) return fail(ZIP_ER_COMPRESSED_DATA);
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat;
      if (sym == 16) {
        // Symbol 16 repeats the previous length, so it cannot come first.
        if (i == 0) return fail(ZIP_ER_COMPRESSED_DATA);
        value = lengths[i - 1];
        repeat = 3 + take(2);
      } else if (sym == 17) {
        repeat = 3 + take(3);
      } else {
        repeat = 11 + take(7);
      }
      // A run must not cross the end of the combined length list, e.g. symbol 18 asking for 138
      // zeros near the end.
      if (i + repeat > nlit + ndist) return fail(ZIP_ER_COMPRESSED_DATA);
      while (repeat-- > 0) lengths[i++] = value;
    }
    // A block without an end-of-block code could never finish.
    if (lengths[256] == 0) return fail(ZIP_ER_COMPRESSED_DATA);
    if (!dynamic_lit_.build(lengths.data(), nlit) || !dynamic_dist_.build(lengths.data() + nlit, ndist))
      return fail(ZIP_ER_COMPRESSED_DATA);
    return codes(dynamic_lit_, dynamic_dist_);
  }

  bool codes(const Huffman& lit, const Huffman& dist) {
    for (;;) {
      // Room comes first, so the write below (a literal or a whole match) always fits in out_.
      if (!make_room() || !refill()) return false;
      int sym = decode(lit);
      if (sym < 256) {
        if (sym < 0) return fail(ZIP_ER_COMPRESSED_DATA);
        out_[pos_++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      if (sym == 256) return true;
      sym -= 257;
      // Symbols 286 and 287 have no length entry.
      if (sym >= static_cast<int>(kLengthBase.size())) return fail(ZIP_ER_COMPRESSED_DATA);
      const std::size_t len =
          kLengthBase[static_cast<std::size_t>(sym)] + take(kLengthExtra[static_cast<std::size_t>(sym)]);
      // A second refill: the length code and its extra bits can use 31 bits, and the distance code
      // and its extras need up to 29 more.
      if (!refill()) return false;
      const int dsym = decode(dist);
      if (dsym < 0) return fail(ZIP_ER_COMPRESSED_DATA);
      const std::size_t distance =
          kDistanceBase[static_cast<std::size_t>(dsym)] + take(kDistanceExtra[static_cast<std::size_t>(dsym)]);
      // A distance may not reach before the oldest byte kept in out_.
      if (distance > pos_) return fail(ZIP_ER_COMPRESSED_DATA);
      std::uint8_t* to = out_.data() + pos_;
      const std::uint8_t* from = to - distance;
      if (distance >= len) {
        std::memcpy(to, from, len);
      } else {
        // Overlapping copies go byte by byte so a short distance repeats a pattern; distance 1
        // with length 5 writes the last byte five times.
        for (std::size_t k = 0; k < len; ++k) to[k] = from[k];
      }
      pos_ += len;
    }
  }

  ChunkSource& source_;
  ChunkSink& sink_;
  std::string error_;

  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool ended_ = false;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  unsigned padded_ = 0;  // zero bits added after the end of the input, at the top of `bits_`

  std::vector<std::uint8_t> out_;  // the last window, then the output not yet handed on
  // pos_ is the next write index; flushed_ is where bytes not yet handed on begin.
  std::size_t pos_ = 0;
  std::size_t flushed_ = 0;

  bool fixed_built_ = false;
  Huffman fixed_lit_, fixed_dist_, dynamic_lit_, dynamic_dist_;
};

}  // namespace

Status inflate_deflate64(ChunkSource& source, ChunkSink& sink) {
  // The Inflater, with its four code tables, lives on the heap rather than on the caller's stack.
  auto inflater = std::make_unique<Inflater>(source, sink);
  return inflater->run();
}

}  // namespace launcher::update
