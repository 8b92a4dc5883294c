#include "launcher/update/archive/lzma.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive_fixtures.hpp"
#include "launcher/update/archive/entry_decoders.hpp"
#include "launcher/update/archive/little_endian.hpp"
#include "support/reference_decoders.hpp"

namespace {

using namespace archive_test;
using launcher::update::EntryDecoders;

constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kEndMarker = 0x0002;  // general-purpose bit 1: an end marker ends the data

// One of XZ Utils' .lzma test files (5 properties bytes, the size as 8 bytes, all ones when unknown, then
// raw LZMA1 data).
std::string xz_utils_file(const std::string& name) {
  return read_file(fs::path(TESTS_SOURCE_DIR) / "fixtures" / "xz-utils" / (name + ".lzma"));
}

// The same data as a ZIP entry holds it: a 2-byte encoder version, a 2-byte properties size (5), the
// properties, the raw data.
std::string as_zip_entry(const std::string& alone) {
  return std::string("\x09\x14\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
}

// The size a .lzma file's header gives, or what liblzma decodes of it when the header gives none.
std::uint64_t size_of(const std::string& alone) {
  const std::uint64_t size = launcher::update::le64(reinterpret_cast<const unsigned char*>(alone.data()) + 5);
  return size != UINT64_MAX ? size : reference::lzma_alone(alone, std::size_t{1} << 20).out.size();
}

// Hands out a byte string in two pieces, cut at `at`.
class TwoPieces final : public launcher::update::ChunkSource {
 public:
  TwoPieces(std::string data, std::size_t at) : data_(std::move(data)), cuts_{0, at, data_.size()} {}
  launcher::Result<std::span<const unsigned char>> next() override {
    const std::size_t begin = cuts_[std::min<std::size_t>(piece_, 2)];
    const std::size_t end = cuts_[std::min<std::size_t>(++piece_, 2)];
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data_.data()) + begin, end - begin);
  }

 private:
  std::string data_;
  std::size_t cuts_[3];
  std::size_t piece_ = 0;
};

struct Case {
  std::string what;
  std::string entry;  // as the ZIP entry holds it
  std::uint16_t flags;
  std::uint64_t size;  // as the directory gives it
  std::string want;    // the content, when it decodes
  std::string error;   // empty: decodes
};

// Decodes each case's entry cut in two at every offset and in pieces of one to five bytes, with one set of
// decoders: each time it decodes to the content or fails with the case's text.
void expect_wherever_cut(const std::vector<Case>& cases) {
  EntryDecoders decoders;
  for (const auto& c : cases) {
    const auto expect = [&](launcher::update::ChunkSource& source, const std::string& how) {
      Collect out;
      const auto st = decoders.decode(kLzma, c.flags, c.size, source, out);
      EXPECT_EQ(st.ok() ? "" : st.error(), c.error) << c.what << ", " << how;
      if (st.ok()) {
        EXPECT_TRUE(out.out == c.want) << c.what << ", " << how << ": " << out.out.size() << " bytes";
      }
    };
    for (std::size_t at = 1; at < c.entry.size(); ++at) {
      TwoPieces source(c.entry, at);
      expect(source, "cut at " + std::to_string(at));
    }
    for (std::size_t piece = 1; piece <= 5; ++piece) {
      Chunks source(c.entry, piece);
      expect(source, "pieces of " + std::to_string(piece));
    }
  }
}

// An end marker (bit 1 set) ends the data however the input is cut, also where the cut falls inside the
// marker; without one (bit 1 clear) the directory's size ends it. XZ Utils' .lzma files in the ZIP entry's
// form decode to what liblzma's own .lzma decoder makes of them, and small entries as Python's zipfile
// (always an end marker) and 7-Zip (with one and without) write them to the file they hold.
TEST(Lzma, DecodesWhereverTheInputIsCut) {
  std::vector<Case> cases;
  for (const char* name :
       {"good-known_size-with_eopm", "good-unknown_size-with_eopm", "good-known_size-without_eopm"}) {
    const std::string alone = xz_utils_file(name);
    const auto want = reference::lzma_alone(alone, std::size_t{1} << 20);
    ASSERT_EQ(want.outcome, reference::Outcome::decoded) << name;
    const bool marker = std::string(name).ends_with("with_eopm");
    cases.push_back({name, as_zip_entry(alone), marker ? kEndMarker : std::uint16_t{0}, size_of(alone), want.out, ""});
  }
  const struct {
    const char* archive;
    const char* name;
    std::uint16_t flags;  // as the central directory has them
  } entries[] = {
      {"lzma", "data/sub/nested.txt", kEndMarker},
      {"lzma", "empty.txt", kEndMarker},
      {"lzma_7zz", "data/sub/nested.txt", kEndMarker},
      {"lzma_no_end_marker_7zz", "data/sub/nested.txt", 0},
  };
  for (const auto& e : entries) {
    const auto raw = raw_entry(fixtures() / "methods" / (std::string(e.archive) + ".zip"), e.name);
    const std::string what = std::string(e.archive) + ".zip " + e.name;
    ASSERT_EQ(raw.method, kLzma) << what;
    ASSERT_EQ(raw.flags, e.flags) << what;
    cases.push_back({what, raw.data, raw.flags, raw.size, read_file(fixtures() / "content" / e.name), ""});
  }
  expect_wherever_cut(cases);
}

// Data that ends elsewhere than the directory says fails however the input is cut: at an end marker before
// or after the directory's size, or with no end marker where bit 1 promises one, as a size mismatch or cut
// short; past the size where no end marker is promised, as corrupt (XZ Utils' bad .lzma files with the
// sizes their headers give, and their good ones with sizes or flags that do not fit).
TEST(Lzma, DataThatEndsElsewhereThanTheDirectorySaysFails) {
  const auto entry = [](const char* name) { return as_zip_entry(xz_utils_file(name)); };
  const auto size = [](const char* name) { return size_of(xz_utils_file(name)); };
  const std::string with = "good-known_size-with_eopm", without = "good-known_size-without_eopm";
  const std::vector<Case> cases = {
      {"bad-too_big_size-with_eopm", entry("bad-too_big_size-with_eopm"), kEndMarker,
       size("bad-too_big_size-with_eopm"), "", "Zip archive inconsistent"},
      {"bad-too_small_size-without_eopm-1", entry("bad-too_small_size-without_eopm-1"), 0,
       size("bad-too_small_size-without_eopm-1"), "", "Compressed data invalid"},
      {"bad-too_small_size-without_eopm-2", entry("bad-too_small_size-without_eopm-2"), 0,
       size("bad-too_small_size-without_eopm-2"), "", "Compressed data invalid"},
      {"bad-too_small_size-without_eopm-3", entry("bad-too_small_size-without_eopm-3"), 0,
       size("bad-too_small_size-without_eopm-3"), "", "Compressed data invalid"},
      {"bad-unknown_size-without_eopm", entry("bad-unknown_size-without_eopm"), kEndMarker,
       size("bad-unknown_size-without_eopm"), "", "Premature end of file"},
      {with + ", size one short", entry(with.c_str()), kEndMarker, size(with.c_str()) - 1, "",
       "Zip archive inconsistent"},
      {with + ", size one over", entry(with.c_str()), kEndMarker, size(with.c_str()) + 1, "",
       "Zip archive inconsistent"},
      {with + ", bit 1 clear", entry(with.c_str()), 0, size(with.c_str()), "", "Compressed data invalid"},
      {without + ", bit 1 set", entry(without.c_str()), kEndMarker, size(without.c_str()), "", "Premature end of file"},
      {without + ", size one over", entry(without.c_str()), 0, size(without.c_str()) + 1, "", "Premature end of file"},
  };
  expect_wherever_cut(cases);
}

}  // namespace
