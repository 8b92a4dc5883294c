#include "launcher/update/archive/xz.hpp"

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <string>

#include "archive_fixtures.hpp"
#include "launcher/update/archive/entry_decoders.hpp"
#include "support/reference_decoders.hpp"

namespace {

using namespace archive_test;
using launcher::update::EntryDecoders;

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

}  // namespace
