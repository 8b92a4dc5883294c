// The cache map, and the hash cache read from its file in pieces: the same records as the whole-text
// reader gives, whatever the size and the form of the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "launcher/update/records/cache_map.hpp"
#include "launcher/update/records/local_manifest_file.hpp"
#include "launcher/update/records/records.hpp"

namespace launcher::update {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kUnitsPerSecond = 10'000'000;

LocalManifestFile record(int i, const std::string& hash_prefix = "") {
  return {"d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin",
          hash_prefix + std::string(64, static_cast<char>('a' + i % 6)), static_cast<std::uint64_t>(i) * 7,
          FileTime{kUnixEpochUnits + 1'700'000'000 * kUnitsPerSecond + i}};
}

void expect_holds(const CacheMap& map, const LocalManifestFile& r) {
  auto found = map.find(r.path);
  ASSERT_TRUE(found) << r.path;
  EXPECT_EQ(found->path, r.path);
  EXPECT_EQ(found->hash, r.hash) << r.path;
  EXPECT_EQ(found->size, r.size) << r.path;
  EXPECT_EQ(found->modified, r.modified) << r.path;
}

TEST(CacheMap, LaterRecordsReplaceEarlierOnesAndKeysMatchExactly) {
  CacheMap map;
  EXPECT_FALSE(map.find("a"));
  map.insert({"a", "1", 1, FileTime{1}});
  map.insert({"A", "2", 2, FileTime{2}});
  map.insert({"", "", 0, FileTime{0}});
  map.insert({"a", "3", 3, FileTime{3}});
  map.insert({std::string(300'000, 'x'), "long", 4, FileTime{4}});  // longer than one block of the arena
  EXPECT_EQ(map.size(), 4u);
  expect_holds(map, {"a", "3", 3, FileTime{3}});
  expect_holds(map, {"A", "2", 2, FileTime{2}});
  expect_holds(map, {"", "", 0, FileTime{0}});
  expect_holds(map, {std::string(300'000, 'x'), "long", 4, FileTime{4}});
  EXPECT_FALSE(map.find("a/"));
  EXPECT_FALSE(map.find("b"));

  // Many records, one by one and through the builder, with every tenth path given twice.
  std::vector<LocalManifestFile> records;
  for (int i = 0; i < 20'000; ++i) records.push_back(record(i));
  for (int i = 0; i < 20'000; i += 10) records.push_back(record(i, "later"));
  CacheMap one_by_one;
  for (const auto& r : records) one_by_one.insert(r);
  const CacheMap built = index_local_manifest(records);
  for (const CacheMap* m : {static_cast<const CacheMap*>(&one_by_one), &built}) {
    EXPECT_EQ(m->size(), 20'000u);
    for (int i = 0; i < 20'000; ++i) expect_holds(*m, record(i, i % 10 == 0 ? "later" : ""));
  }
}

class CacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("cache-file-test-" + std::to_string(rd()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write(const std::string& text) {
    fs::path p = dir / "local_manifest.json";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }

  // The file reads as the whole text does: the same records, the same verdict, which it gives.
  bool expect_reads_as_whole_text(const std::string& text) {
    auto whole = read_local_manifest(text);
    auto map = read_local_manifest_file(write(text));
    EXPECT_EQ(map.ok(), whole.ok()) << text.substr(0, 200);
    if (!whole && !map) {
      EXPECT_EQ(map.error(), whole.error());
    } else if (whole && map) {
      const CacheMap expected = index_local_manifest(whole.value());
      EXPECT_EQ(map->size(), expected.size());
      for (const auto& r : whole.value()) {
        auto want = expected.find(r.path);
        expect_holds(map.value(), {std::string(want->path), std::string(want->hash), want->size, want->modified});
      }
    }
    return whole.ok();
  }

  fs::path dir;
};

std::vector<LocalManifestFile> many(int n) {
  std::vector<LocalManifestFile> out;
  for (int i = 0; i < n; ++i) out.push_back(record(i));
  return out;
}

// 12,000 records of the pretty form take about 2.8 MiB: ranges read at the same time, each in pieces.
TEST_F(CacheFile, APrettyCacheOfManyPiecesReadsWhole) {
  auto records = many(12'000);
  for (int i = 0; i < 12'000; i += 997) records.push_back(record(i, "dup"));  // a later record of a path wins
  auto text = write_local_manifest(records);
  ASSERT_TRUE(text);
  ASSERT_GT(text->size(), 2u << 20);
  EXPECT_TRUE(expect_reads_as_whole_text(text.value()));
  EXPECT_TRUE(expect_reads_as_whole_text(text.value() + "\r\n \t"));
  EXPECT_TRUE(expect_reads_as_whole_text("[]"));
  EXPECT_TRUE(expect_reads_as_whole_text(" [\n]\n"));
}

// A breach anywhere, in the first piece, in the middle or in the last one, makes the whole file unreadable.
// 12,000 records take about 2.8 MiB: several ranges and pieces.
TEST_F(CacheFile, ABreachInAnyPieceFailsTheWholeFile) {
  const std::string text = write_local_manifest(many(12'000)).value();
  const std::size_t places[] = {text.find("\"size\"", 100), text.find("\"size\"", text.size() / 2),
                                text.rfind("\"size\"")};
  for (std::size_t at : places) {
    std::string broken = text;
    broken.replace(at, 6, "\"Size\"");  // the record then lacks its size
    EXPECT_FALSE(expect_reads_as_whole_text(broken));
    // No JSON: the hash before it is followed by a colon, a value and a bracket.
    broken = text;
    broken.insert(text.rfind(',', at), ":0]");
    EXPECT_FALSE(expect_reads_as_whole_text(broken));
  }
  const std::string two_pieces = write_local_manifest(many(5'000)).value();
  const std::string broken[] = {
      two_pieces + "x",
      two_pieces + "]",
      two_pieces + ",",
      two_pieces + std::string(1, '\0'),
      two_pieces.substr(0, two_pieces.size() - 1),  // no closing bracket
      two_pieces.substr(0, two_pieces.size() / 2),
      "\xEF\xBB\xBF" + two_pieces,
      "",
      "[,]",
      "{}",
  };
  for (const std::string& b : broken) {
    EXPECT_FALSE(read_local_manifest_file(write(b))) << b.size();
  }
}

// Files not in the pretty form: written compactly (no place to cut), or with the pretty writer's record
// seam standing deeper inside skipped values, so that a cut there splits a record. Both read as the whole
// text does, as does a piece that the fast parser refuses although it is valid.
TEST_F(CacheFile, OtherFormsReadAsTheWholeTextDoes) {
  std::string compact = "[";
  for (int i = 0; i < 40'000; ++i) {
    if (i > 0) compact += ",";
    compact += R"(["p)" + std::to_string(i) + R"(",")" + std::string(40, 'h') + R"(",1,[1,2]])";
  }
  compact += "]";
  ASSERT_GT(compact.size(), 2u << 20);  // more than the first buffer holds
  EXPECT_TRUE(expect_reads_as_whole_text(compact));

  std::string seams = "[";
  for (int i = 0; i < 6'000; ++i) {
    if (i > 0) seams += ",";
    seams += "{\"path\":\"p" + std::to_string(i) +
             "\",\"hash\":\"h\",\"size\":1,\"modified\":[1,2],\"x\":[\n  {\"a\":\"" + std::string(200, 'z') +
             "\"\n  },\n  {}]}";
  }
  seams += "]";
  ASSERT_GT(seams.size(), 1u << 20);
  EXPECT_TRUE(expect_reads_as_whole_text(seams));

  std::string refused = write_local_manifest(many(12'000)).value();
  refused.insert(refused.rfind("\"path\""), "\"big\": 123456789012345678901234567890, ");
  EXPECT_TRUE(expect_reads_as_whole_text(refused));
}

TEST_F(CacheFile, AFileThatCannotBeReadFailsWithTheSystemText) {
  auto missing = read_local_manifest_file(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  auto folder = read_local_manifest_file(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), os_error_text(EISDIR));
}

}  // namespace
}  // namespace launcher::update
