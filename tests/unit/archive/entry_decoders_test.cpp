#include "launcher/update/archive/entry_decoders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixtures.hpp"

namespace {

using namespace archive_test;
using launcher::update::EntryDecoders;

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
      const auto decode = [&](auto& in, auto& out) { return decoders.decode(e.method, e.flags, e.size, in, out); };
      const auto cut = run(e.data.substr(0, e.data.size() / 2), 65536, decode);
      EXPECT_FALSE(cut.status.ok()) << "method " << e.method;
      const auto whole = run(e.data, 65536, decode);
      ASSERT_TRUE(whole.status.ok()) << "method " << e.method << ": " << whole.status.error();
      EXPECT_TRUE(whole.out == want) << "method " << e.method << ": " << whole.out.size() << " bytes";
    }
  }
}

}  // namespace
