// Manifest paths on the local disk and the comparison of hash texts.
#include <gtest/gtest.h>

#include <string>

#include "launcher/update/records/manifest_path.hpp"

namespace launcher::update {
namespace {

// Both slashes separate components, and any component that is exactly ".." is refused, while names
// that merely contain dots pass; a single letter before a colon is a drive, so "a:b" and "C:" are
// refused but "1:/x" and "ab:c" pass; rooted, UNC and device paths and an embedded NUL are
// refused, while the empty path passes.
TEST(ManifestPath, StaysInsideGameFolder) {
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {"Tessaride.exe", true},
      {"data/textures/a.pak", true},
      {"data\\textures\\a.pak", true},
      {"data//a.pak", true},
      {"./a", true},
      {"a/./b", true},
      {"...", true},
      {"..a/b", true},
      {"a/b..", true},
      {"ab:c", true},  // a colon that is no drive prefix
      {"a:b", false},  // drive A:, relative
      {"1:/x", true},
      {"", true},
      {"../a", false},
      {"..", false},
      {"a/../b", false},
      {"a\\..\\..\\b", false},
      {"a/..", false},
      {"/etc/passwd", false},
      {"\\Windows\\x", false},
      {"\\\\server\\share\\x", false},
      {"//server/share/x", false},
      {"\\\\?\\C:\\x", false},
      {"\\\\.\\device", false},
      {"C:", false},
      {"C:x", false},
      {"c:/x", false},
      {"Z:\\x", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stays_inside_game_folder(c.path), c.inside) << c.path;
  }
}

TEST(ManifestPath, LocalPathJoinsComponentsUnderTheGameFolder) {
  const std::filesystem::path dir = "/games/Velmorra";
  struct Case {
    const char* manifest_path;
    std::filesystem::path local;
  };
  // Slashes and backslashes both split components, and the empty ones from doubled separators
  // disappear, so "data//sub/\\a.pak" gives the same path as "data/sub/a.pak".
  const Case cases[] = {
      {"a.txt", dir / "a.txt"},
      {"data/sub/a.pak", dir / "data" / "sub" / "a.pak"},
      {"data\\sub\\a.pak", dir / "data" / "sub" / "a.pak"},
      {"data//sub/\\a.pak", dir / "data" / "sub" / "a.pak"},
      {"Dir With Space/Ä.bin", dir / "Dir With Space" / "Ä.bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_path_of(dir, c.manifest_path), c.local) << c.manifest_path;
  }
}

TEST(HashComparison, IgnoresAsciiCaseOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Only A–Z and a–z fold: "@" and "`" lie just before A and a, and "[" and "{" just after Z and
  // z, so a fold that changed the 0x20 bit of every byte would match them; Ä and ä stay apart.
  const Case cases[] = {
      {"abcdef0123", "ABCDEF0123", true},
      {"", "", true},
      {"aZ", "Az", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"abc", "abd", false},
      {"@", "`", false},  // neighbours of A and a
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä are not folded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash_equals_ignore_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace launcher::update
