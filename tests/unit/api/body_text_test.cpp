/*
 * Checks that decode_body_text turns a response body into UTF-8, and that charset_of pulls the
 * charset parameter out of a Content-Type value. Each test walks a table of cases and names the
 * failing row in its message. The first table sets the order of choice: a byte order mark first,
 * then the charset parameter, then UTF-8. The second holds that, whatever the input, invalid
 * sequences come out as U+FFFD and the text around them is kept.
 */
#include "launcher/update/api/body_text.hpp"

#include <gtest/gtest.h>

namespace launcher::update {
namespace {

// Unknown charsets, and ones carrying an iconv "//" suffix, fall back to UTF-8 rather than
// failing. Undecodable input gives U+FFFD, the bytes EF BF BD. For "a\xD0", the lead byte D0 opens
// a two-byte sequence that never ends, so the result is "a" plus one replacement. The windows-1255
// rows check that a character the converter keeps back is still written out, both at the end of
// input and before a bad byte.
TEST(BodyText, DecodedByBomThenCharsetThenUtf8) {
  const struct {
    const char* name;
    // Raw body bytes. The UTF-16 rows build them with an explicit length so that the embedded NUL
    // bytes are kept.
    std::string body;
    // The whole Content-Type header value. An empty value is decoded the same way as a type with
    // no charset, as UTF-8.
    const char* content_type;
    std::string text;
  } cases[] = {
      {"no charset is UTF-8", "Привет", "text/html", "Привет"},
      {"no content type is UTF-8", "Привет", "", "Привет"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "text/html; charset=windows-1251", "Привет"},
      {"quoted, upper case", "\xCF\xF0\xE8\xE2\xE5\xF2", "text/plain;Charset=\"WINDOWS-1251\"", "Привет"},
      {"charset after another parameter", "\xCF\xF0\xE8", "text/plain; format=flowed; charset=cp1251", "При"},
      {"ISO-8859-1", "caf\xE9", "text/plain; charset=ISO-8859-1", "café"},
      {"latin1", "caf\xE9", "text/plain; charset=latin1", "café"},
      {"UTF-16LE", std::string("h\0i\0\x16\x04", 6), "text/plain; charset=utf-16le", "hiЖ"},
      {"UTF-16BE", std::string("\0h\0i\x04\x16", 6), "text/plain; charset=UTF-16BE", "hiЖ"},
      {"UTF-8 BOM beats charset", "\xEF\xBB\xBFПривет", "text/html; charset=windows-1251", "Привет"},
      {"UTF-16LE BOM beats charset", std::string("\xFF\xFEh\0i\0", 6), "text/html; charset=utf-8", "hi"},
      {"UTF-16BE BOM", std::string("\xFE\xFF\0h\0i", 6), "text/html", "hi"},
      {"unknown charset is UTF-8", "Привет", "text/html; charset=x-no-such-thing", "Привет"},
      {"charset with iconv options is not taken", "Привет", "text/html; charset=ascii//IGNORE", "Привет"},
      {"invalid UTF-8 byte replaced",
       "a\xFF"
       "b",
       "text/plain",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut UTF-8 sequence replaced", "a\xD0", "text/plain", "a\xEF\xBF\xBD"},
      {"undecodable windows-1251 byte replaced", "\xCF\x98", "text/plain; charset=windows-1251", "П\xEF\xBF\xBD"},
      {"odd UTF-16 tail replaced", std::string("h\0i", 3), "text/plain; charset=utf-16le", "h\xEF\xBF\xBD"},
      {"empty body", "", "text/html; charset=windows-1251", ""},
      {"last character that the converter held back", "ab\xE0", "text/plain; charset=windows-1255", "abא"},
      {"held-back character before an undecodable byte", "\xE0\xFF!", "text/plain; charset=windows-1255",
       "א\xEF\xBF\xBD!"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.name;
}

// What iconv lets by (the old 5- and 6-byte forms, code points above U+10FFFF) and what it refuses
// (surrogates, overlong forms) both end up as U+FFFD: one for each whole sequence that the decoder handed
// out, one for each byte that it refused. The text around them is kept.
TEST(BodyText, OutputIsAlwaysWellFormedUtf8) {
  // U+FFFD in UTF-8. The rows count how many of these each bad input yields.
  const std::string r = "\xEF\xBF\xBD";
  const std::string no_charset = "text/plain";
  // UCS-4 rows are read as big-endian four-byte units: "\0\0\0A" is "A", and a trailing two-byte
  // piece of a unit becomes one replacement.
  const std::string ucs4 = "text/plain; charset=ucs-4";
  const struct {
    const char* name;
    std::string body;
    std::string content_type;
    std::string text;
  } cases[] = {
      {"5-byte form", "a\xF8\x88\x80\x80\x80z", no_charset, "a" + r + "z"},
      {"6-byte form", "a\xFC\x84\x80\x80\x80\x80z", no_charset, "a" + r + "z"},
      {"largest 6-byte form", "\xFD\xBF\xBF\xBF\xBF\xBF", no_charset, r},
      {"U+110000", "a\xF4\x90\x80\x80z", no_charset, "a" + r + "z"},
      {"U+1FFFFF", "\xF7\xBF\xBF\xBF", no_charset, r},
      {"5-byte form cut short", "a\xF8\x88\x80", no_charset, "a" + r + r + r},
      {"surrogate", "a\xED\xA0\x80z", no_charset, "a" + r + r + r + "z"},
      {"overlong 2-byte", "\xC0\xAF", no_charset, r + r},
      {"overlong 3-byte", "\xE0\x80\xAF", no_charset, r + r + r},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", no_charset, r + r + r + r},
      {"edges of the valid range stay", "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80", no_charset,
       "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80"},
      {"after a UTF-8 BOM", "\xEF\xBB\xBF\xF8\x88\x80\x80\x80!", "text/html; charset=windows-1251", r + "!"},
      {"ucs-4 U+110000", std::string("\0\0\0A\0\x11\0\0\0\0\0B", 12), ucs4, "A" + r + "B"},
      {"ucs-4 5-byte value", std::string("\0\x20\0\0", 4), ucs4, r},
      {"ucs-4 6-byte value", std::string("\x04\0\0\0", 4), ucs4, r},
      {"ucs-4 largest value", "\x7F\xFF\xFF\xFF", ucs4, r},
      {"ucs-4 surrogate, one unit", std::string("\0\0\xD8\0\0\0\0A", 8), ucs4, r + "A"},
      {"ucs-4 U+10FFFF stays", std::string("\0\x10\xFF\xFF", 4), ucs4, "\xF4\x8F\xBF\xBF"},
      {"ucs-4 cut unit", std::string("\0\0\0A\0\0", 6), ucs4, "A" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.name;
}

// charset_of returns the parameter's value without quotes, or an empty string when there is none.
// A ';' inside the quoted value of another parameter does not start a new parameter. Text with no
// ';' is only the type, so "charset=utf-8" alone yields nothing.
TEST(BodyText, CharsetParameter) {
  const struct {
    const char* content_type;
    const char* charset;
  } cases[] = {
      {"text/html; charset=utf-8", "utf-8"},
      {"text/html;charset=\"koi8-r\"", "koi8-r"},
      {"text/html; name=\"a;charset=x\"; charset=cp1251", "cp1251"},
      {"text/html", ""},
      {"charset=utf-8", ""},  // no parameters: that is the type itself
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_of(c.content_type), c.charset) << c.content_type;
}

}  // namespace
}  // namespace launcher::update
