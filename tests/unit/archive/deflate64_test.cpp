#include "launcher/update/archive/deflate64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixtures.hpp"

namespace {

using namespace archive_test;
using launcher::update::inflate_deflate64;

struct Inflated {
  launcher::Status status;
  std::string out;
};

Inflated inflate(const std::string& raw, std::size_t chunk) {
  Chunks in(raw, chunk);
  Collect out;
  auto st = inflate_deflate64(in, out);
  return {st, out.out};
}

// Streams with stored, fixed and dynamic blocks, matches through length code 285 and distance codes 30
// and 31 (the hand-made one) and 7-Zip's own output, fed in chunk sizes from one byte up.
TEST(Deflate64, InflatesStreamsInAnyChunking) {
  for (const char* stream : {"crafted", "7zz"}) {
    const auto dir = fixtures() / "deflate64";
    const std::string raw = read_file(dir / (std::string(stream) + ".raw"));
    const std::string expected = read_file(dir / (std::string(stream) + ".out"));
    ASSERT_FALSE(raw.empty());
    ASSERT_GT(expected.size(), std::size_t{65536});
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4093}, std::size_t{1} << 20}) {
      const auto r = inflate(raw, chunk);
      ASSERT_TRUE(r.status.ok()) << stream << " chunk " << chunk << ": " << r.status.error();
      EXPECT_TRUE(r.out == expected) << stream << " chunk " << chunk << ": " << r.out.size() << " bytes, want "
                                     << expected.size();
    }
  }
}

TEST(Deflate64, IgnoresBytesAfterTheFinalBlock) {
  const auto dir = fixtures() / "deflate64";
  const auto r = inflate(read_file(dir / "crafted.raw") + "trailing bytes", 4096);
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_TRUE(r.out == read_file(dir / "crafted.out"));
}

TEST(Deflate64, CutShortStreamsFail) {
  const std::string raw = read_file(fixtures() / "deflate64" / "7zz.raw");
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, raw.size() / 3, raw.size() - 1}) {
    const auto r = inflate(raw.substr(0, keep), 1000);
    ASSERT_FALSE(r.status.ok()) << "kept " << keep;
    EXPECT_EQ(r.status.error(), "Premature end of file") << "kept " << keep;
  }
}

// Fixed-code streams written bit by bit: the first byte holds BFINAL=1, BTYPE=01 and then codes.
TEST(Deflate64, InvalidDataFails) {
  struct Case {
    const char* what;
    std::string raw;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      // BFINAL=1, BTYPE=11: reserved block type
      {"reserved block type", "\x07\x00"s},
      // a stored block whose length and its complement disagree
      {"stored length check", "\x01\x05\x00\x00\x00"s},
      // fixed block, first symbol a match (257, length 3) at distance 1 with no output yet
      {"distance before start", "\x03\x02\x00\x00"s},
      // fixed block, literal/length symbol 286 (8-bit code 11000110)
      {"length symbol 286", "\x1b\x03\x00"s},
  };
  for (const auto& c : cases) {
    const auto r = inflate(c.raw, 64);
    ASSERT_FALSE(r.status.ok()) << c.what;
    EXPECT_EQ(r.status.error(), "Compressed data invalid") << c.what;
  }
}

}  // namespace
