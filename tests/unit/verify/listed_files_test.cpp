// A manifest's entries grouped by the file they name.
#include "launcher/update/listed_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher::update {
namespace {

using ::testing::ElementsAreArray;

const std::string kH1(64, 'a');
const std::string kH1Upper(64, 'A');
const std::string kH2(64, 'b');

// Both overloads reduce a result list to its paths, so expectations can be written as plain names.
std::vector<std::string> paths_of(const std::vector<ManifestFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

std::vector<std::string> paths_of(const std::vector<RefusedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

// Entries whose paths reduce to the same parts form one group: '/' and '\\' both separate, and
// empty parts, "." parts and a trailing separator vanish, while letter case still counts. A group
// becomes one file when every entry agrees on size and on hash ignoring case; any other
// difference, even in hash length, refuses the whole group.
TEST(ListFiles, EntriesWithTheSamePartsAreOneFile) {
  struct Case {
    const char* name;
    std::vector<ManifestFile> entries;
    std::vector<std::string> files;
    std::vector<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"one file written five ways",
       {{"a/b", kH1, 1}, {"a//b", kH1, 1}, {"a\\b", kH1, 1}, {"./a/b", kH1, 1}, {"a/./b/", kH1, 1}},
       {"a/b"},
       {}},
      {"a and a/.", {{"a", kH1, 1}, {"a/.", kH1, 1}}, {"a"}, {}},
      {"hashes that differ in letter case only", {{"a/b", kH1Upper, 1}, {"a/b", kH1, 1}}, {"a/b"}, {}},
      {"names compared exactly", {{"a/b", kH1, 1}, {"A/b", kH2, 2}, {"a/B", kH2, 2}}, {"a/b", "A/b", "a/B"}, {}},
      {"a folder's name and a file below it", {{"a", kH1, 1}, {"a/b", kH2, 2}}, {"a", "a/b"}, {}},
      {"two hashes", {{"a/b", kH1, 1}, {"a//b", kH2, 1}}, {}, {"a/b"}},
      {"two sizes", {{"a/b", kH1, 1}, {"a/./b", kH1, 2}}, {}, {"a/b"}},
      {"the third entry disagrees", {{"x", kH1, 1}, {"x", kH1, 1}, {"x/", kH2, 1}}, {}, {"x"}},
      {"a hash one character longer", {{"x", kH1, 1}, {"x", kH1 + "a", 1}}, {}, {"x"}},
      {"groups in the order of their first entries",
       {{"b", kH1, 1}, {"a", kH1, 1}, {"c", kH1, 1}, {"b", kH2, 1}, {"a", kH1, 1}},
       {"a", "c"},
       {"b"}},
      {"the cache file and what lies below it",
       {{"local_manifest.json", kH1, 1},
        {"./local_manifest.json/x", kH1, 1},
        {"local_manifest.json\\y\\z", kH1, 1},
        {"local_manifest.jsonx", kH1, 1},
        {"data/local_manifest.json", kH1, 1},
        {"LOCAL_MANIFEST.JSON", kH1, 1}},
       {"local_manifest.jsonx", "data/local_manifest.json", "LOCAL_MANIFEST.JSON"},
       {"local_manifest.json", "./local_manifest.json/x", "local_manifest.json\\y\\z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListedFiles listed = list_files(c.entries);
    EXPECT_THAT(paths_of(listed.files), ElementsAreArray(c.files));
    EXPECT_THAT(paths_of(listed.refused), ElementsAreArray(c.refused));
  }
}

// A group's one entry is its first, as the manifest gives it: the cache records that hash text.
TEST(ListFiles, AGroupKeepsItsFirstEntry) {
  // Both entries agree, so the group keeps its first entry's path and hash text unchanged.
  const ListedFiles listed = list_files({{"a//b", kH1Upper, 7}, {"a/b", kH1, 7}});
  ASSERT_EQ(listed.files.size(), 1u);
  EXPECT_EQ(listed.files[0].path, "a//b");
  EXPECT_EQ(listed.files[0].hash, kH1Upper);
  EXPECT_EQ(listed.files[0].size, 7u);
}

TEST(ListFiles, TheFailureTextsNameWhatIsWrong) {
  // The second entry agrees with the first, so the refusal text names the first entry and the
  // third, each with its hash and size.
  const ListedFiles contradicted = list_files({{"a/b", "h1", 1}, {"a/b", "h1", 1}, {"a//b", "h2", 2}});
  ASSERT_EQ(contradicted.refused.size(), 1u);
  EXPECT_EQ(contradicted.refused[0].text,
            "записи манифеста a/b (хеш h1, размер 1) и a//b (хеш h2, размер 2) называют один файл с разным "
            "содержимым");
  // A path below the launcher's own file is refused with a text naming both the path and that
  // file.
  const ListedFiles cache = list_files({{"local_manifest.json/inner.bin", "h1", 1}});
  ASSERT_EQ(cache.refused.size(), 1u);
  EXPECT_EQ(cache.refused[0].text,
            "путь local_manifest.json/inner.bin занят собственным файлом лаунчера local_manifest.json");
}

}  // namespace
}  // namespace launcher::update
