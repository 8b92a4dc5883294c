#include "launcher/update/archive/entry_decoders.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "archive_fixtures.hpp"

namespace {

using namespace archive_test;
using launcher::update::EntryDecoders;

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

}  // namespace
