#include "base/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

// Each maximal ill-formed subpart becomes one U+FFFD; valid text, NUL and the largest code points
// included, stays as it is.
TEST(ValidUtf8Text, ReplacesEachIllFormedSubpartWithOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"valid", "a\xD0\xB6\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xD0\xB6\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"NUL and the edges of the ranges", std::string("\0\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 12),
       std::string("\0\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 12)},
      {"a two-byte character cut off", "[\xC3", "[" + r},
      {"a three-byte character cut off", "\xE2\x82", r},
      {"a four-byte character cut off, then more", "\xF0\x9F\x98'", r + "'"},
      {"a lone continuation byte", "a\x80z", "a" + r + "z"},
      {"bytes that begin no character", "\xC0\xC1\xF5\xFF", r + r + r + r},
      {"an overlong two-byte form", "\xC0\xAF", r + r},
      {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r},
      {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"a lead byte before an ASCII one", "\xE2(\xA1", r + "(" + r},
      // The example of the Unicode standard (section 3.9, U+FFFD substitution of maximal subparts).
      {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8_text(c.bytes), c.text) << c.name;
  }
}

}  // namespace
}  // namespace launcher
