/*
 * Checks the deflate path of EntryDecoders against zlib. zlib_deflate produces raw deflate streams
 * of a chosen level, strategy and flushing. The test builds a table of such streams, cut-short
 * copies and invalid fixture streams, and lets the reference decoder confirm each expected
 * outcome. It then decodes each stream with the entry decoders in several chunk sizes and compares
 * the bytes or the error text.
 */
#include "launcher/update/archive/inflate.hpp"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "launcher/update/archive/entry_decoders.hpp"
#include "support/reference_decoders.hpp"

namespace {

using namespace archive_test;
using launcher::update::EntryDecoders;

std::string zlib_deflate(const std::string& data, int level, int strategy, int flush_every = 0) {
  z_stream z{};
  // A negative window size selects raw deflate with no zlib header or trailer, the form a zip
  // entry stores.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  // deflateBound covers a single finishing call. The extra 64 bytes per 4096 of input leave room
  // for what the sync and full flushes add.
  std::string out(deflateBound(&z, data.size()) + 64 * (data.size() / 4096 + 1), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t pos = 0;
  do {
    // With flush_every at zero, the whole input goes in at once and pos reaches the end, so the
    // flush is Z_FINISH and the division below never runs. An empty input also ends at once.
    const std::size_t n = flush_every ? std::min<std::size_t>(flush_every, data.size() - pos) : data.size() - pos;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    // Flushes alternate by chunk number. For 300000 bytes in steps of 100000, pos 100000 gives
    // Z_SYNC_FLUSH, 200000 gives Z_FULL_FLUSH and 300000 gives Z_FINISH.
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
  // The cut at 70000 lands inside the stream only if the stored stream is longer than that.
  ASSERT_GT(stored.size(), std::size_t{70000});
  // Every file in the fixtures' deflate folder is a stream that both decoders must refuse as
  // corrupt.
  for (const auto& e : fs::directory_iterator(fixtures() / "deflate")) {
    cases.push_back({e.path().stem().string(), read_file(e.path()), "Compressed data invalid"});
  }

  EntryDecoders decoders;
  const auto isal = [&](auto& in, auto& out) { return decoders.decode(ZIP_CM_DEFLATE, 0, 0, in, out); };
  for (const auto& c : cases) {
    const auto want = reference::inflate(c.raw, std::size_t{1} << 30);
    const bool decodes = want.outcome == reference::Outcome::decoded;
    // The table's expectation must agree with zlib before the entry decoders are judged.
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

}  // namespace
