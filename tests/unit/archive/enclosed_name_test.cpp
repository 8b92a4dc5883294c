#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher/update/archive/unzip_archive.hpp"

namespace {

using launcher::update::enclosed_name;

struct NameCase {
  std::string stored;
  std::optional<std::string> enclosed;  // as a generic ("/"-separated) path
};

class EnclosedName : public testing::TestWithParam<NameCase> {};

TEST_P(EnclosedName, FollowsTheRule) {
  const auto& c = GetParam();
  const auto got = enclosed_name(c.stored);
  if (!c.enclosed) {
    EXPECT_FALSE(got.has_value()) << "got " << got->generic_string();
  } else {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->generic_string(), *c.enclosed);
    EXPECT_TRUE(got->is_relative());
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Names, EnclosedName,
    testing::Values(
        // plain names, folders
        NameCase{"file.txt", "file.txt"}, NameCase{"a/b/c.bin", "a/b/c.bin"}, NameCase{"dir/", "dir"},
        NameCase{"a//b", "a/b"}, NameCase{"", ""},
        // "." parts are ignored; ".." that stays inside is allowed
        NameCase{"./a/./b", "a/b"}, NameCase{"a/../b", "b"}, NameCase{"a/b/../../c", "c"}, NameCase{"a/..", ""},
        NameCase{"a/b/..", "a"}, NameCase{"..a/b..", "..a/b.."}, NameCase{"...", "..."},
        // backslashes separate parts too (archives made on Windows)
        NameCase{"a\\b.txt", "a/b.txt"}, NameCase{"a\\..\\b", "b"},
        // climbing above the top
        NameCase{"..", std::nullopt}, NameCase{"../x", std::nullopt}, NameCase{"a/../../x", std::nullopt},
        NameCase{"a\\..\\..\\x", std::nullopt}, NameCase{"./../x", std::nullopt},
        NameCase{"a/b/../../../x", std::nullopt}, NameCase{"../a/../a", std::nullopt},
        // absolute, drive and network prefixes
        NameCase{"/abs", std::nullopt}, NameCase{"/", std::nullopt}, NameCase{"\\abs", std::nullopt},
        NameCase{"C:/x", std::nullopt}, NameCase{"c:\\x", std::nullopt}, NameCase{"C:x", std::nullopt},
        NameCase{"\\\\srv\\share\\x", std::nullopt}, NameCase{"//srv/share/x", std::nullopt},
        // a colon later on is no drive
        NameCase{"a/C:x", "a/C:x"}, NameCase{"1:x", "1:x"},
        // NUL anywhere
        NameCase{"a\0b"s, std::nullopt}, NameCase{"ok.txt\0"s, std::nullopt}));

}  // namespace
