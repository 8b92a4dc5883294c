#include "launcher/update/archive/entry_decoders.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "launcher/update/archive/crc32.hpp"
#include "support/reference_decoders.hpp"

namespace {

using namespace archive_test;
using launcher::update::crc32_update;
using launcher::update::EntryDecoders;

std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Crc32, IsZlibsCrc32) {
  std::mt19937 rng(32);
  std::string data(std::size_t{1} << 20, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  const auto* raw = reinterpret_cast<const Bytef*>(data.data());
  // Lengths around the folding widths, at aligned and unaligned starts, from a fresh and a running value.
  for (std::size_t offset : {0, 1, 3, 8, 13}) {
    for (std::size_t length : {0, 1, 2, 15, 16, 17, 31, 63, 64, 65, 127, 128, 255, 256, 4095, 4096, 65537, 1000000}) {
      for (std::uint32_t start : {std::uint32_t{0}, std::uint32_t{0x12345678}}) {
        const auto want = static_cast<std::uint32_t>(crc32_z(start, raw + offset, length));
        EXPECT_EQ(crc32_update(start, bytes(data).subspan(offset, length)), want)
            << "offset " << offset << " length " << length << " start " << start;
      }
    }
  }
  // Continued over pieces of any size, as the decoders hand their output on.
  std::uint32_t crc = launcher::update::kCrc32Initial;
  for (std::size_t pos = 0; pos < data.size();) {
    const std::size_t n = std::min<std::size_t>(rng() % 70000, data.size() - pos);
    crc = crc32_update(crc, bytes(data).subspan(pos, n));
    pos += n;
  }
  EXPECT_EQ(crc, static_cast<std::uint32_t>(crc32_z(0, raw, data.size())));
}

struct Decoded {
  launcher::Status status;
  std::string out;
};

template <class Decode>
Decoded run(const std::string& input, std::size_t chunk, Decode decode) {
  Chunks in(input, chunk);
  Collect out;
  auto st = decode(in, out);
  return {st, out.out};
}

std::string zlib_deflate(const std::string& data, int level, int strategy, int flush_every = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64 * (data.size() / 4096 + 1), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t pos = 0;
  do {
    const std::size_t n = flush_every ? std::min<std::size_t>(flush_every, data.size() - pos) : data.size() - pos;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    const int flush = pos == data.size() ? Z_FINISH : (pos / flush_every % 2 ? Z_SYNC_FLUSH : Z_FULL_FLUSH);
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
  } while (pos < data.size());
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// zlib is the reference: ISA-L's inflater gives the same bytes for streams of every block kind and
// strategy, and fails as zlib does (cut short, or corrupt) for streams cut short and streams both must
// refuse. One set of decoders serves the whole table, failures included, as it serves every entry of an
// archive.
TEST(Deflate, InflatesAsZlibDoes) {
  // Past the 32 KiB window several times over, random and repeated parts mixed.
  const std::string big = read_file(fixtures() / "content" / "data" / "big.bin").substr(0, 300000);
  ASSERT_EQ(big.size(), std::size_t{300000});
  const std::string text = read_file(fixtures() / "content" / "data" / "sub" / "nested.txt");
  struct Case {
    std::string what;
    std::string raw;
    std::string error;  // empty: decodes
  };
  std::vector<Case> cases = {
      {"stored blocks", zlib_deflate(big, 0, Z_DEFAULT_STRATEGY), ""},
      {"level 1", zlib_deflate(big, 1, Z_DEFAULT_STRATEGY), ""},
      {"level 6", zlib_deflate(big, 6, Z_DEFAULT_STRATEGY), ""},
      {"level 9", zlib_deflate(big, 9, Z_DEFAULT_STRATEGY), ""},
      {"fixed codes", zlib_deflate(big, 6, Z_FIXED), ""},
      {"Huffman only", zlib_deflate(big, 6, Z_HUFFMAN_ONLY), ""},
      {"run lengths", zlib_deflate(big, 6, Z_RLE), ""},
      {"flushes between blocks", zlib_deflate(big, 6, Z_DEFAULT_STRATEGY, 100000), ""},
      {"nothing", zlib_deflate("", 6, Z_DEFAULT_STRATEGY), ""},
      {"small text", zlib_deflate(text, 9, Z_DEFAULT_STRATEGY), ""},
      {"bytes after the final block", zlib_deflate(text, 9, Z_DEFAULT_STRATEGY) + "trailing bytes", ""},
      {"no input", "", "Premature end of file"},
  };
  const std::string level6 = zlib_deflate(big, 6, Z_DEFAULT_STRATEGY);
  for (std::size_t keep : {std::size_t{1}, std::size_t{2}, level6.size() / 3, level6.size() - 1}) {
    cases.push_back({"level 6 cut to " + std::to_string(keep), level6.substr(0, keep), "Premature end of file"});
  }
  const std::string stored = zlib_deflate(big, 0, Z_DEFAULT_STRATEGY);
  cases.push_back({"stored cut inside a block", stored.substr(0, 70000), "Premature end of file"});
  ASSERT_GT(stored.size(), std::size_t{70000});
  for (const auto& e : fs::directory_iterator(fixtures() / "deflate")) {
    cases.push_back({e.path().stem().string(), read_file(e.path()), "Compressed data invalid"});
  }

  EntryDecoders decoders;
  const auto isal = [&](auto& in, auto& out) { return decoders.decode(ZIP_CM_DEFLATE, 0, in, out); };
  for (const auto& c : cases) {
    const auto want = reference::inflate(c.raw, std::size_t{1} << 30);
    const bool decodes = want.outcome == reference::Outcome::decoded;
    ASSERT_EQ(decodes, c.error.empty()) << c.what << ": " << want.reason;
    if (!decodes) {
      EXPECT_EQ(reference::entry_text(want.outcome), c.error) << c.what;
    }
    // Byte by byte only where that stays quick.
    for (std::size_t chunk : {c.raw.size() < 20000 ? 1 : std::size_t{61}, std::size_t{4093}, c.raw.size() + 1}) {
      const auto got = run(c.raw, chunk, isal);
      ASSERT_EQ(got.status.ok(), decodes) << c.what << " chunk " << chunk;
      if (decodes) {
        EXPECT_TRUE(got.out == want.out) << c.what << " chunk " << chunk << ": " << got.out.size() << " bytes, want "
                                         << want.out.size();
      } else {
        EXPECT_EQ(got.status.error(), c.error) << c.what << " chunk " << chunk;
      }
    }
  }
}

// The compressed bytes of one entry of a fixture archive, as libzip hands them to the decoders.
struct RawEntry {
  std::uint16_t method = 0;
  std::uint64_t size = 0;
  std::string data;
};

RawEntry raw_entry(const fs::path& archive, const char* name) {
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(za, nullptr) << archive;
  RawEntry entry;
  if (!za) return entry;
  zip_stat_t st;
  EXPECT_EQ(zip_stat(za, name, 0, &st), 0) << archive << " " << name;
  entry.method = st.comp_method;
  entry.size = st.size;
  zip_file_t* file = zip_fopen(za, name, ZIP_FL_COMPRESSED);
  EXPECT_NE(file, nullptr) << archive << " " << name;
  if (file) {
    entry.data.resize(st.comp_size);
    EXPECT_EQ(zip_fread(file, entry.data.data(), st.comp_size), static_cast<zip_int64_t>(st.comp_size));
    zip_fclose(file);
  }
  zip_discard(za);
  return entry;
}

// One set of decoders decodes entry after entry of every method, with entries cut short in between:
// nothing of one entry, finished or failed, reaches the next.
TEST(EntryDecoders, EachEntryStartsAfresh) {
  const std::string want = read_file(fixtures() / "content" / "data" / "big.bin");
  std::vector<RawEntry> entries;
  for (const char* archive : {"deflate", "deflate64_7zz", "bzip2", "lzma", "lzma_no_end_marker_7zz", "xz_7zz", "zstd"})
    entries.push_back(raw_entry(fixtures() / "methods" / (std::string(archive) + ".zip"), "data/big.bin"));
  EntryDecoders decoders;
  for (int round = 0; round < 2; ++round) {
    for (const auto& e : entries) {
      const auto decode = [&](auto& in, auto& out) { return decoders.decode(e.method, e.size, in, out); };
      const auto cut = run(e.data.substr(0, e.data.size() / 2), 65536, decode);
      EXPECT_FALSE(cut.status.ok()) << "method " << e.method;
      const auto whole = run(e.data, 65536, decode);
      ASSERT_TRUE(whole.status.ok()) << "method " << e.method << ": " << whole.status.error();
      EXPECT_TRUE(whole.out == want) << "method " << e.method << ": " << whole.out.size() << " bytes";
    }
  }
}

// An XZ stream of `text` with `check`, one block per `block` bytes of it (none for no text). The smallest
// dictionary keeps the many decoders of a test cheap to make.
std::string xz_stream(const std::string& text, lzma_check check, std::size_t block) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, 0));
  options.dict_size = LZMA_DICT_SIZE_MIN;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder(&s, filters, check), LZMA_OK);
  std::string out(text.size() + 4096, '\0');
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  for (std::size_t pos = 0; pos <= text.size(); pos += block) {
    const std::size_t n = std::min(block, text.size() - std::min(pos, text.size()));
    s.next_in = reinterpret_cast<const std::uint8_t*>(text.data()) + std::min(pos, text.size());
    s.avail_in = n;
    const bool last = pos + block >= text.size();
    lzma_ret r;
    do {
      r = lzma_code(&s, last ? LZMA_FINISH : LZMA_FULL_FLUSH);
    } while (r == LZMA_OK);
    EXPECT_EQ(r, LZMA_STREAM_END);
    if (last) break;
  }
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

// XZ streams are walked here block by block, each CRC-32 check compared with the CRC-32 of the block's
// output; liblzma's own stream decoder is the reference. Streams of no block, one and several, with each
// kind of check, whole and followed by other bytes, cut short at every length and with every byte changed,
// decode to the same bytes or fail as it fails.
TEST(EntryDecoders, XzStreamsDecodeAsLiblzmaDecodesThem) {
  std::mt19937 rng(95);
  std::string text;
  for (int i = 0; i < 120; ++i) text += "line " + std::to_string(rng() % 50) + " of the game data\n";
  EntryDecoders decoders;
  const auto xz = [&](auto& in, auto& out) { return decoders.decode(95, text.size(), in, out); };
  const auto expect_as_liblzma = [&](const std::string& data, std::size_t chunk, const std::string& what) {
    const auto want = reference::xz(data, std::size_t{1} << 30);
    const auto got = run(data, chunk, xz);
    ASSERT_EQ(got.status.ok(), want.outcome == reference::Outcome::decoded) << what;
    if (got.status.ok()) {
      EXPECT_TRUE(got.out == want.out) << what;
    } else {
      EXPECT_EQ(got.status.error(), reference::entry_text(want.outcome)) << what;
    }
  };
  for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
    for (std::size_t blocks : {0, 1, 4}) {
      const std::string content = blocks == 0 ? std::string() : text;
      const std::string stream = xz_stream(content, check, blocks == 0 ? 1 : (text.size() + blocks - 1) / blocks);
      const std::string what = "check " + std::to_string(check) + ", " + std::to_string(blocks) + " blocks";
      const auto whole = run(stream, stream.size(), xz);
      ASSERT_TRUE(whole.status.ok()) << what << ": " << whole.status.error();
      EXPECT_EQ(whole.out, content) << what;
      for (std::size_t chunk : {std::size_t{1}, std::size_t{7}}) expect_as_liblzma(stream, chunk, what);
      expect_as_liblzma(stream + "bytes after the stream", 5, what + ", bytes after it");
      for (std::size_t keep = 0; keep < stream.size(); ++keep)
        expect_as_liblzma(stream.substr(0, keep), stream.size(), what + ", cut to " + std::to_string(keep));
      for (std::size_t at = 0; at < stream.size(); ++at) {
        for (unsigned char flip : {0x01, 0x80}) {
          std::string changed = stream;
          changed[at] = static_cast<char>(changed[at] ^ flip);
          expect_as_liblzma(changed, stream.size(),
                            what + ", byte " + std::to_string(at) + " ^ " + std::to_string(flip));
        }
      }
    }
  }
}

// Zstandard data is frames back to back, decoded streaming (size unknown) or into one buffer of the
// entry's size, from chunks of any size: frames of the pre-1.0 formats, which libzstd still decodes or
// not depending on how their input is cut, fail as corrupt however it is cut.
TEST(EntryDecoders, ZstdFramesDecodeHoweverTheInputIsCut) {
  const auto frame = [](const std::string& text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
  };
  const std::string two_frames = frame("first frame, ") + frame("second frame");
  const std::string pre_1_0 = "\x26\xb5\x2f\xfd\x04\xfa\xff\xfd";  // format 0.6: decodes whole in libzstd
  struct Case {
    const char* what;
    std::string data;
    std::uint64_t size;  // as the directory gives it
    std::string want;    // empty: fails as corrupt
  };
  const std::vector<Case> cases = {
      {"two frames, size unknown", two_frames, 0, "first frame, second frame"},
      {"two frames, size known", two_frames, 25, "first frame, second frame"},
      {"pre-1.0 frame, size unknown", pre_1_0, 0, ""},
      {"pre-1.0 frame, size known", pre_1_0, 3636, ""},
      {"pre-1.0 frame after a frame", frame("first frame, ") + pre_1_0, 13, ""},
  };
  EntryDecoders decoders;
  for (const auto& c : cases) {
    const auto decode = [&](auto& in, auto& out) { return decoders.decode(93, c.size, in, out); };
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.data.size() + 1}) {
      const auto got = run(c.data, chunk, decode);
      if (c.want.empty()) {
        ASSERT_FALSE(got.status.ok()) << c.what << " chunk " << chunk;
        EXPECT_EQ(got.status.error(), "Compressed data invalid") << c.what << " chunk " << chunk;
      } else {
        ASSERT_TRUE(got.status.ok()) << c.what << " chunk " << chunk << ": " << got.status.error();
        EXPECT_EQ(got.out, c.want) << c.what << " chunk " << chunk;
      }
    }
  }
}

}  // namespace
