#include "launcher/update/archive/xz.hpp"

#include <gtest/gtest.h>
#include <lzma.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "launcher/update/archive/entry_decoders.hpp"
#include "launcher/update/archive/unzip_archive.hpp"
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
// kind of check, alone and back to back with and without stream padding, whole and followed by other bytes,
// cut short at every length and with every byte changed, decode to the same bytes or fail as it fails.
TEST(EntryDecoders, XzStreamsDecodeAsLiblzmaDecodesThem) {
  std::mt19937 rng(95);
  std::string text;
  for (int i = 0; i < 120; ++i) text += "line " + std::to_string(rng() % 50) + " of the game data\n";
  EntryDecoders decoders;
  const auto xz = [&](auto& in, auto& out) { return decoders.decode(95, 0, text.size(), in, out); };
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
  struct Streams {
    std::string what;
    std::string data;
    std::string content;
  };
  std::vector<Streams> cases;
  const auto stream = [&](lzma_check check, std::size_t blocks) {
    const std::string content = blocks == 0 ? std::string() : text;
    return Streams{"check " + std::to_string(check) + ", " + std::to_string(blocks) + " blocks",
                   xz_stream(content, check, blocks == 0 ? 1 : (text.size() + blocks - 1) / blocks), content};
  };
  for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
    for (std::size_t blocks : {0, 1, 4}) cases.push_back(stream(check, blocks));
  }
  const std::string zeros(8, '\0');
  const auto crc32 = stream(LZMA_CHECK_CRC32, 4), sha256 = stream(LZMA_CHECK_SHA256, 1),
             empty = stream(LZMA_CHECK_NONE, 0), crc64 = stream(LZMA_CHECK_CRC64, 1);
  cases.push_back({"three streams, padded between and after",
                   crc32.data + zeros.substr(4) + sha256.data + empty.data + zeros, crc32.content + sha256.content});
  cases.push_back({"three streams, no padding", crc64.data + empty.data + crc32.data, crc64.content + crc32.content});

  for (const auto& c : cases) {
    const auto whole = run(c.data, c.data.size(), xz);
    ASSERT_TRUE(whole.status.ok()) << c.what << ": " << whole.status.error();
    EXPECT_EQ(whole.out, c.content) << c.what;
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}}) expect_as_liblzma(c.data, chunk, c.what);
    expect_as_liblzma(c.data + "bytes after the stream", 5, c.what + ", bytes after it");
    for (std::size_t keep = 0; keep < c.data.size(); ++keep)
      expect_as_liblzma(c.data.substr(0, keep), c.data.size(), c.what + ", cut to " + std::to_string(keep));
    for (std::size_t at = 0; at < c.data.size(); ++at) {
      for (unsigned char flip : {0x01, 0x80}) {
        std::string changed = c.data;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        expect_as_liblzma(changed, c.data.size(),
                          c.what + ", byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      }
    }
  }
}

// Stream padding is zero bytes in fours, between streams and after the last. Any other count fails as
// corrupt, however the input is cut; so do bytes after a stream that are not a stream header, and a byte
// that could start one but is all there is fails as a stream cut short (xz: "Unexpected end of input").
TEST(EntryDecoders, XzStreamPaddingComesInFours) {
  const std::string first = xz_stream("first stream\n", LZMA_CHECK_CRC32, 64);
  const std::string second = xz_stream("second stream\n", LZMA_CHECK_SHA256, 64);
  const auto zeros = [](std::size_t n) { return std::string(n, '\0'); };
  const std::string both = "first stream\nsecond stream\n";
  struct Case {
    std::string what;
    std::string data;
    std::string want;   // the content it decodes to; none when it fails
    std::string error;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {"4 zero bytes after", first + zeros(4), "first stream\n", ""},
      {"8 zero bytes after", first + zeros(8), "first stream\n", ""},
      {"4 zero bytes between", first + zeros(4) + second, both, ""},
      {"8 zero bytes between, 4 after", first + zeros(8) + second + zeros(4), both, ""},
      {"1 zero byte after", first + zeros(1), "", "Compressed data invalid"},
      {"2 zero bytes after", first + zeros(2), "", "Compressed data invalid"},
      {"3 zero bytes after", first + zeros(3), "", "Compressed data invalid"},
      {"5 zero bytes after", first + zeros(5), "", "Compressed data invalid"},
      {"5 zero bytes between", first + zeros(5) + second, "", "Compressed data invalid"},
      {"2 zero bytes between", first + zeros(2) + second, "", "Compressed data invalid"},
      {"4 zero bytes before the first stream", zeros(4) + first, "", "Compressed data invalid"},
      {"bytes after that are no stream header", first + "no xz stream", "", "Compressed data invalid"},
      {"a non-zero byte after", first + "\x01", "", "Premature end of file"},
      {"a non-zero byte after 4 zero bytes", first + zeros(4) + "\x01", "", "Premature end of file"},
  };
  EntryDecoders decoders;
  const auto xz = [&](auto& in, auto& out) { return decoders.decode(95, 0, 0, in, out); };
  for (const auto& c : cases) {
    const auto liblzma = reference::xz(c.data, std::size_t{1} << 20);
    EXPECT_EQ(liblzma.outcome == reference::Outcome::decoded ? "" : reference::entry_text(liblzma.outcome), c.error)
        << c.what << ": liblzma";
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, c.data.size()}) {
      const auto got = run(c.data, chunk, xz);
      EXPECT_EQ(got.status.ok() ? "" : got.status.error(), c.error) << c.what << " chunk " << chunk;
      if (got.status.ok()) {
        EXPECT_EQ(got.out, c.want) << c.what << " chunk " << chunk;
      }
    }
  }
}

// XZ Utils' own test files, and some of them back to back as `cat` joins them, each the one entry of an
// archive: each unpacks to the bytes `xz -dc` makes of it, or is refused where xz refuses it, with the ZIP
// reader's text for xz's reason. Where xz only warns (exit status 2: a check type it does not know, which it
// cannot verify), the entry unpacks to xz's bytes, which the directory's CRC-32 still checks.
TEST(EntryDecoders, XzUtilsTestFilesUnpackAsXzDecodesThem) {
  const std::map<std::string, std::string> refusals = {
      {"Compressed data is corrupt", "Compressed data invalid"},
      {"File format not recognized", "Compressed data invalid"},
      {"Unsupported options", "Compressed data invalid"},
      {"Unexpected end of input", "Premature end of file"},
  };
  const std::string warning = "Unsupported type of integrity check; not verifying file integrity";
  const fs::path dir = fixtures() / "xz-utils";
  // The generator's own concatenations are among them.
  ASSERT_TRUE(fs::exists(dir / "cat-two_streams.zip"));
  // One case: an ASSERT ends it, not the test.
  const auto expect_as_xz = [&](const fs::path& archive) {
    const std::string name = archive.stem().string();
    std::istringstream status(read_file(dir / (name + ".status")));
    int xz_status = -1;
    std::string message;
    status >> xz_status >> std::ws;
    std::getline(status, message);
    TempDir game;
    const auto unpacked =
        launcher::update::unzip_archive(archive, game.path(), launcher::AppHandle(std::make_shared<Recorder>()));
    if (xz_status == 0 || (xz_status == 2 && message == warning)) {
      ASSERT_TRUE(unpacked.ok()) << name << ": " << unpacked.error();
      EXPECT_TRUE(read_file(game.path() / name) == read_file(dir / (name + ".out"))) << name;
    } else {
      ASSERT_EQ(xz_status, 1) << name << ": " << message;
      ASSERT_EQ(refusals.count(message), 1u) << name << ": " << message;
      ASSERT_FALSE(unpacked.ok()) << name << " (xz: " << message << ")";
      EXPECT_EQ(unpacked.error(), refusals.at(message)) << name << " (xz: " << message << ")";
    }
  };
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".zip") expect_as_xz(e.path());
  }
}

}  // namespace
