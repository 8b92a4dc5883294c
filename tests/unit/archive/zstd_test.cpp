#include "launcher/update/archive/zstd.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "launcher/update/archive/entry_decoders.hpp"

namespace {

using namespace archive_test;
using launcher::update::EntryDecoders;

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
    const auto decode = [&](auto& in, auto& out) { return decoders.decode(93, 0, c.size, in, out); };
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
