/*
 * Checks read_feed, which reads an update feed's JSON text against the running version and returns
 * either a failure text or an optional offer. The offer holds the package address, the signature
 * decoded from Base64, the version, the notes and the publication date. The helpers build feed
 * texts from member fragments, and a table of cases sets each document against the running 1.0.5
 * and names the outcome as an offer, no offer, or a part of the expected failure text. Further
 * tests check that failure texts stay valid UTF-8 even when the feed is not, and which date-times
 * is_rfc3339_date_time accepts.
 */
#include "framework/plugins/updater/feed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace launcher::framework::updater {
namespace {

// "c2ln" is the Base64 of "sig".
constexpr const char* kPackage = R"({"url": "https://updates.example/launcher-1.0.6", "signature": "c2ln"})";

// Wraps already-formed JSON members in braces; it adds no commas or quotes, so each fragment must
// be valid as written.
std::string feed(const std::string& members) { return "{" + members + "}"; }
// Builds a feed with a version and a platforms object; `more` is pasted right after the platforms
// object, so it must start with its own comma, as in ", \"notes\": ...".
std::string listed(const std::string& version, const std::string& platforms, const std::string& more = "") {
  return feed(R"("version": ")" + version + R"(", "platforms": {)" + platforms + "}" + more);
}
// The entry for linux-x86_64, the platform whose package the expected failure texts show read_feed
// looking for; the windows entry shows that other platforms' entries are passed over.
const std::string ours = std::string(R"("linux-x86_64": )") + kPackage;
const std::string windows = std::string(R"("windows-x86_64": )") + kPackage;

TEST(Feed, EveryForm) {
  // Every case is read against 1.0.5: "1.0.10" must count as newer, so the patch number is
  // compared as a number, while the build-metadata and pre-release forms of 1.0.5 are not newer.
  const Version current = parse_version("1.0.5").value();
  const struct {
    const char* name;
    std::string document;
    const char* outcome;  // "update", "none", or a part of the failure text
  } cases[] = {
      {"platforms, newer", listed("1.0.6", windows + ", " + ours), "update"},
      {"one platform at the top level, newer",
       feed(R"("version": "1.0.6", "url": "https://updates.example/launcher-1.0.6", "signature": "c2ln")"), "update"},
      {"newer by the patch number read as a number", listed("1.0.10", ours), "update"},
      {"notes and date", listed("1.0.6", ours, R"(, "notes": "* one\n- two", "pub_date": "2025-01-31T12:00:00Z")"),
       "update"},
      {"keys the reader does not know", listed("1.0.6", ours, R"(, "mandatory": true, "size": 5)"), "update"},
      {"the same version", listed("1.0.5", ours), "none"},
      {"the same version with build metadata", listed("1.0.5+7", ours), "none"},
      {"a pre-release of the running version", listed("1.0.5-rc.1", ours), "none"},
      {"an older version", listed("0.9.9", ours), "none"},
      {"older, without a package for this platform", listed("0.9.9", windows), "none"},
      {"newer, without a package for this platform", listed("1.0.6", windows),
       "offers version 1.0.6 without a package for linux-x86_64"},
      {"newer, no platforms at all", listed("1.0.6", ""), "without a package for linux-x86_64"},
      {"not JSON", "<html>", "cannot be read"},
      {"cut short", listed("1.0.6", ours).substr(0, 30), "cannot be read"},
      {"text after the document", listed("1.0.6", ours) + " {}", "cannot be read"},
      {"a duplicate key", feed(R"("version": "1.0.6", "version": "1.0.4", "platforms": {})"),
       "`version` appears twice"},
      {"a duplicate key inside a platform",
       listed("1.0.6", R"("linux-x86_64": {"url": "https://a/x", "url": "https://b/x", "signature": "c2ln"})"),
       "`url` appears twice"},
      {"an array", "[]", "not a JSON object"},
      {"no version", feed(R"("platforms": {})"), "has no `version`"},
      {"a version that is a number", feed(R"("version": 106, "platforms": {})"), "`version` is not a text"},
      {"a version that is not semantic", listed("1.0", ours), "`version` is not a semantic version"},
      {"a version with a prefix", listed("v1.0.6", ours), "`version` is not a semantic version"},
      {"notes that are not a text", listed("1.0.6", ours, R"(, "notes": ["a"])"), "`notes` is not a text"},
      {"notes that are null", listed("1.0.6", ours, R"(, "notes": null)"), "`notes` is not a text"},
      {"a date that is not RFC 3339", listed("1.0.6", ours, R"(, "pub_date": "31.01.2025")"), "`pub_date` is not"},
      {"platforms that are a list", feed(R"("version": "1.0.6", "platforms": [])"), "`platforms` is not an object"},
      {"both forms at once", listed("1.0.6", ours, R"(, "url": "https://updates.example/x")"), "both `platforms`"},
      {"neither form", feed(R"("version": "1.0.6")"), "neither `platforms` nor `url`"},
      {"neither form, not newer", feed(R"("version": "1.0.5")"), "neither `platforms` nor `url`"},
      {"our entry is not an object", listed("1.0.6", R"("linux-x86_64": "https://a/x")"), "is not an object"},
      {"our entry has no url", listed("1.0.6", R"("linux-x86_64": {"signature": "c2ln"})"), "has no `url`"},
      {"our entry has no signature", listed("1.0.6", R"("linux-x86_64": {"url": "https://a/x"})"),
       "has no `signature`"},
      {"a signature that is not a text", listed("1.0.6", R"("linux-x86_64": {"url": "https://a/x", "signature": 1})"),
       "`signature` is not a text"},
      {"a signature that is not Base64",
       listed("1.0.6", R"("linux-x86_64": {"url": "https://a/x", "signature": "untrusted comment: x"})"),
       "`signature` is not Base64"},
      {"a signature with a byte from 0x80 up, which libsodium reads as \"/\"",
       listed("1.0.6", "\"linux-x86_64\": {\"url\": \"https://a/x\", \"signature\": \"c2\xC3\xAF\"}"),
       "`signature` is not Base64"},
      {"a signature with padding in the middle",
       listed("1.0.6", R"("linux-x86_64": {"url": "https://a/x", "signature": "c2k=c2ln"})"),
       "`signature` is not Base64"},
      {"a signature without its padding",
       listed("1.0.6", R"("linux-x86_64": {"url": "https://a/x", "signature": "c2k"})"), "`signature` is not Base64"},
      {"a package over plain HTTP", listed("1.0.6", R"("linux-x86_64": {"url": "http://a/x", "signature": "c2ln"})"),
       "not an HTTPS address"},
      {"a package address that is no address",
       listed("1.0.6", R"("linux-x86_64": {"url": "launcher.bin", "signature": "c2ln"})"), "not an HTTPS address"},
      {"the top-level form without a signature", feed(R"("version": "1.0.6", "url": "https://a/x")"),
       "the document has no `signature`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing package for this platform fails only when the offered version is newer, but a feed
    // with neither `platforms` nor `url` fails whatever its version, as the cases "older, without
    // a package" and "neither form, not newer" show.
    const auto read = read_feed(c.document, current);
    const std::string outcome = c.outcome;
    // Each "update" case offers the same package address, and the signature "c2ln" must come back
    // decoded as the three bytes "sig".
    if (outcome == "update") {
      ASSERT_TRUE(read) << read.error();
      ASSERT_TRUE(read.value().has_value());
      EXPECT_EQ(read.value()->url, "https://updates.example/launcher-1.0.6");
      EXPECT_EQ(read.value()->signature, "sig");
    } else if (outcome == "none") {
      ASSERT_TRUE(read) << read.error();
      EXPECT_FALSE(read.value().has_value());
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().find(outcome), std::string::npos) << read.error();
    }
  }
}

// Notes keep their line break and markup untouched and a date with a numeric offset keeps its
// written form; a feed without either gives empty optionals for both.
TEST(Feed, GivesTheOfferedVersionNotesAndDate) {
  const auto read = read_feed(listed("1.0.6", windows + ", " + ours,
                                     R"(, "notes": "* one\n<b>two</b>", "pub_date": "2025-01-31T12:00:00+03:00")"),
                              parse_version("1.0.5").value());
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read.value());
  EXPECT_EQ(read.value()->version, "1.0.6");
  EXPECT_EQ(read.value()->notes, "* one\n<b>two</b>");
  EXPECT_EQ(read.value()->pub_date, "2025-01-31T12:00:00+03:00");
  const auto bare = read_feed(listed("1.0.6", ours), parse_version("1.0.5").value());
  ASSERT_TRUE(bare && bare.value());
  EXPECT_FALSE(bare.value()->notes);
  EXPECT_FALSE(bare.value()->pub_date);
}

// Serializing the text through nlohmann's JSON with the strict error handler throws type_error on
// invalid UTF-8, so the call tells whether `text` is valid UTF-8; the serialized output itself is
// discarded.
bool valid_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// The JSON reader's failure quotes the last bytes it read, which may end inside a character or hold bytes
// that are not UTF-8 at all; the failure text goes to the page, so it must be valid UTF-8 all the same.
TEST(Feed, FailureTextsAreValidUtf8) {
  const Version current = parse_version("1.0.5").value();
  // The start of nlohmann's parse error texts as read_feed passes them on after its own prefix;
  // the two exact cases append the column and the quoted last bytes.
  const std::string prefix = "the update feed cannot be read: [json.exception.parse_error.101] parse error at line 1, ";
  const struct {
    const char* name;
    std::string document;
    std::string error;  // the whole text; empty: any valid UTF-8 text that says the feed cannot be read
  } cases[] = {
      {"a character cut by the failure", "[\xC3\xA9]",
       prefix + "column 2: syntax error while parsing value - invalid literal; last read: '[\xEF\xBF\xBD'"},
      {"a character cut at the start", "\xC3\xA9", ""},
      {"after the document", listed("1.0.6", ours) + " \xC3\xA9", ""},
      {"a text ending in half a character", feed("\"version\": \"1.0.6\", \"notes\": \"\xC3\""), ""},
      {"a text ending in three bytes of four", feed("\"version\": \"1.0.6\", \"notes\": \"x\xF0\x9F\x98\""), ""},
      {"Latin-1", feed("\"version\": \"1.0.6\", \"notes\": \"caf\xE9 au lait\""), ""},
      {"an overlong form", feed("\"notes\": \"\xC0\xAF\""), ""},
      {"a surrogate in a key", feed("\"\xED\xA0\x80\": 1"), ""},
      {"a byte that never starts a character", "\xFF", ""},
      {"valid UTF-8 is quoted as it is", "\"\xC3\xA9\x01\"",
       prefix + "column 4: syntax error while parsing value - invalid string: control character U+0001 (SOH) must be "
                "escaped to \\u0001; last read: '\"\xC3\xA9<U+0001>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_feed(c.document, current);
    ASSERT_FALSE(read);
    // Every document here fails, and the failure text must be valid UTF-8 whatever bytes the feed
    // held.
    EXPECT_TRUE(valid_utf8(read.error())) << read.error();
    if (c.error.empty()) {
      // Where no exact text is given only the start is checked: rfind at position 0 returns 0 only
      // when the text begins with the prefix.
      EXPECT_EQ(read.error().rfind("the update feed cannot be read: ", 0), 0u) << read.error();
    } else {
      // The exact texts show the quoting: a character cut by the failure point becomes U+FFFD (EF
      // BF BD), whereas a whole valid character stays and a control byte is written as <U+0001>.
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(Feed, DatesInRfc3339Form) {
  // Accepted forms include lower-case t and z, a leap day in a leap year, second 60, fractions of
  // any length and offsets up to +23:59.
  for (const char* good :
       {"2025-01-31T12:00:00Z", "2025-01-31t12:00:00z", "2024-02-29T00:00:00Z", "2025-12-31T23:59:60Z",
        "2025-01-31T12:00:00.123456789Z", "2025-01-31T12:00:00-05:30", "2025-01-31T12:00:00.5+23:59"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // Refused: a date alone, a space for T, no offset, 29 February in 2025, 31 April, hour 24,
  // minute 60, second 61, a dot without digits, an offset without a colon or of 24 hours, trailing
  // text, and a year or month short of its digits.
  for (const char* bad :
       {"", "2025-01-31", "2025-01-31 12:00:00Z", "2025-01-31T12:00:00", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
        "2025-04-31T00:00:00Z", "2025-01-31T24:00:00Z", "2025-01-31T12:60:00Z", "2025-01-31T12:00:61Z",
        "2025-01-31T12:00:00.Z", "2025-01-31T12:00:00+0300", "2025-01-31T12:00:00+24:00", "2025-01-31T12:00:00Zjunk",
        "25-01-31T12:00:00Z", "2025-1-31T12:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace launcher::framework::updater
