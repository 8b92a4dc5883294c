#include "launcher/commands/split_arguments.hpp"

#include <gtest/gtest.h>

using Pieces = std::vector<std::string>;

TEST(SplitArguments, SplitsAtRunsOfUnicodeWhiteSpace) {
  const struct {
    std::string text;
    Pieces pieces;
  } cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"login:a token:b", {"login:a", "token:b"}},
      {"  a   b  ", {"a", "b"}},
      {"a\tb\nc\rd\ve\ff", {"a", "b", "c", "d", "e", "f"}},
      {"a\xC2\x85"
       "b",
       {"a", "b"}},  // U+0085 next line
      {"a\xC2\xA0"
       "b",
       {"a", "b"}},  // U+00A0 no-break space
      {"a\xE1\x9A\x80"
       "b",
       {"a", "b"}},  // U+1680 ogham space mark
      {"a\xE2\x80\x80"
       "b\xE2\x80\x8A"
       "c",
       {"a", "b", "c"}},  // U+2000, U+200A
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       {"a", "b", "c"}},  // U+2028, U+2029
      {"a\xE2\x80\xAF"
       "b\xE2\x81\x9F"
       "c",
       {"a", "b", "c"}},  // U+202F, U+205F
      {"a\xE3\x80\x80"
       "b",
       {"a", "b"}},  // U+3000 ideographic space
      {"a\xE2\x80\x8B"
       "b",
       {"a\xE2\x80\x8B"
        "b"}},  // U+200B zero width space is not White_Space
      {"a\xE1\xA0\x8E"
       "b",
       {"a\xE1\xA0\x8E"
        "b"}},                                  // U+180E is not White_Space any more
      {"\"two words\"", {"\"two", "words\""}},  // quotes are ordinary characters
      {"a\\ b", {"a\\", "b"}},                  // so are backslashes
      {"логин:Игрок language:ru", {"логин:Игрок", "language:ru"}},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher::split_arguments(c.text), c.pieces) << c.text;
}
