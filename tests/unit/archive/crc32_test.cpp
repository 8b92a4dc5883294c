#include "launcher/update/archive/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "archive_fixtures.hpp"

namespace {

using namespace archive_test;
using launcher::update::crc32_update;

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

}  // namespace
