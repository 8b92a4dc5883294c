// The strict readers: the game manifest and the hash cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/update/records/records.hpp"

namespace launcher::update {
namespace {

// Units of the held FileTime form per second: 10,000,000, so one unit is 100 ns and nanosecond
// values are divided by 100.
constexpr std::int64_t kUnitsPerSecond = 10'000'000;

// A breach to be refused: the name goes into the failure message, the text to the reader.
struct BadCase {
  const char* name;
  std::string text;
};

// ---- game manifest ----------------------------------------------------------------------------------

TEST(GameManifestReader, ReadsFilesInOrderAndIgnoresUnknownKeys) {
  // The skipped "extra" object holds key "a" twice and still reads, while a repeated key in a
  // record or at top level is a breach below; a record may be an object, with unknown keys such as
  // "note" skipped, or an array of path, hash and size, and CR, LF, tab and space after the value
  // are allowed.
  auto m = read_game_manifest(R"({"version":"1.2.3","extra":{"a":[1,{"b":null}],"a":2},
      "files":[{"path":"bin/game.exe","hash":"ABCDEF","size":18446744073709551615,"note":[true]},
               ["data/Пример.pak","00ff",0]]} )"
                              "\r\n\t ");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.2.3");
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0].path, "bin/game.exe");
  EXPECT_EQ(m->files[0].hash, "ABCDEF");
  // 2^64 − 1 must be taken exactly; 18446744073709551616, one more, is a breach below.
  EXPECT_EQ(m->files[0].size, 18446744073709551615ull);
  EXPECT_EQ(m->files[1].path, "data/Пример.pak");
  EXPECT_EQ(m->files[1].hash, "00ff");
  EXPECT_EQ(m->files[1].size, 0u);
}

TEST(GameManifestReader, GoodShapes) {
  struct Case {
    const char* text;
    std::string version;
    std::size_t files;
  };
  const Case cases[] = {
      {R"({"version":"","files":[]})", "", 0},
      {R"(["7",[]])", "7", 0},
      {R"(["7",[["a","h",1]]])", "7", 1},
      {R"({"files":[{"size":1,"hash":"h","path":"p"}],"version":"v"})", "v", 1},
      {R"({"version":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","files":[]})", "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80",
       0},
  };
  for (const auto& c : cases) {
    auto m = read_game_manifest(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_EQ(m->version, c.version) << c.text;
    EXPECT_EQ(m->files.size(), c.files) << c.text;
  }
}

// Every text must be refused outright; no partial manifest is returned when one entry is bad.
TEST(GameManifestReader, BreachesMakeTheWholeManifestUnreadable) {
  const std::string file = R"({"path":"a","hash":"h","size":1})";
  auto with_files = [](const std::string& files) { return R"({"version":"1","files":[)" + files + "]}"; };
  // A single bad entry among good ones fails the whole manifest; sizes must be bare non-negative
  // integers, so -0, 123.0 and 1e3 are refused even though each denotes a whole number; keys match
  // case-sensitively; byte-order marks, comments, trailing commas, anything after the value and
  // bad UTF-8 even in a skipped value are refused too.
  const BadCase cases[] = {
      {"empty body", ""},
      {"not JSON", "<html>Not Found</html>"},
      {"missing version", R"({"files":[]})"},
      {"version a number", R"({"version":1,"files":[]})"},
      {"version null", R"({"version":null,"files":[]})"},
      {"missing files", R"({"version":"1"})"},
      {"files an object", R"({"version":"1","files":{}})"},
      {"files null", R"({"version":"1","files":null})"},
      {"top level an array of files", "[" + file + "]"},
      {"top level a string", R"("x")"},
      {"size a string", with_files(R"({"path":"a","hash":"h","size":"123"})")},
      {"size with a fraction", with_files(R"({"path":"a","hash":"h","size":123.0})")},
      {"size with an exponent", with_files(R"({"path":"a","hash":"h","size":1e3})")},
      {"size negative", with_files(R"({"path":"a","hash":"h","size":-1})")},
      {"size minus zero", with_files(R"({"path":"a","hash":"h","size":-0})")},
      {"size beyond 64 bits", with_files(R"({"path":"a","hash":"h","size":18446744073709551616})")},
      {"size a boolean", with_files(R"({"path":"a","hash":"h","size":true})")},
      {"path null", with_files(R"({"path":null,"hash":"h","size":1})")},
      {"hash a number", with_files(R"({"path":"a","hash":5,"size":1})")},
      {"missing hash", with_files(R"({"path":"a","size":1})")},
      {"key in other case", with_files(R"({"Path":"a","hash":"h","size":1})")},
      {"one bad entry among good ones", with_files(file + "," + file + R"(,{"path":"a","hash":"h"})")},
      {"entry a string", with_files(R"("a")")},
      {"entry array too short", with_files(R"(["a","h"])")},
      {"entry array too long", with_files(R"(["a","h",1,2])")},
      {"entry array of wrong types", with_files(R"(["a",1,"h"])")},
      {"duplicate field key", with_files(R"({"path":"a","path":"b","hash":"h","size":1})")},
      {"duplicate unknown key", with_files(R"({"x":1,"path":"a","hash":"h","size":1,"x":2})")},
      {"duplicate top-level key", R"({"version":"1","files":[],"version":"2"})"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"version":"1","files":[]})"},
      {"trailing text", R"({"version":"1","files":[]} x)"},
      {"a second value", R"({"version":"1","files":[]}{})"},
      {"trailing NUL", std::string(R"({"version":"1","files":[]})") + '\0'},
      {"trailing NUL and text", std::string(R"({"version":"1","files":[]})") + '\0' + "junk"},
      {"invalid UTF-8 in a string", "{\"version\":\"\xC3\x28\",\"files\":[]}"},
      {"overlong UTF-8 in a string", "{\"version\":\"\xC0\xAF\",\"files\":[]}"},
      {"UTF-8 surrogate in a string", "{\"version\":\"\xED\xA0\x80\",\"files\":[]}"},
      {"lone surrogate escape", R"({"version":"\ud800","files":[]})"},
      {"invalid UTF-8 in a skipped value", "{\"version\":\"1\",\"x\":\"\xFF\",\"files\":[]}"},
      {"unescaped control character", "{\"version\":\"a\tb\",\"files\":[]}"},
      {"comment", R"({"version":"1",/*c*/"files":[]})"},
      {"trailing comma", R"({"version":"1","files":[],})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_game_manifest(c.text)) << c.name;
  }
}

// ---- hash cache -------------------------------------------------------------------------------------

TEST(LocalManifestReader, ReadsRecordsInFileOrder) {
  // Both records with path "a/b.bin" come back in file order, none dropped; the modified object's
  // keys may come in either order, and the array record carries its time as [seconds,
  // nanoseconds].
  auto r = read_local_manifest(R"([
    {"path":"a/b.bin","hash":"AbC","size":10,"modified":{"secs_since_epoch":1,"nanos_since_epoch":500},"old":1},
    ["c","d",0,[0,0]],
    {"path":"a/b.bin","hash":"x","size":0,"modified":{"nanos_since_epoch":0,"secs_since_epoch":2}}
  ]
)");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(r.value()[0].path, "a/b.bin");
  EXPECT_EQ(r.value()[0].hash, "AbC");
  EXPECT_EQ(r.value()[0].size, 10u);
  // Secs 1 and nanos 500: 1 × 10,000,000 + 500 / 100 = 10,000,005 units past the Unix epoch value.
  EXPECT_EQ(r.value()[0].modified.units, kUnixEpochUnits + kUnitsPerSecond + 5);
  EXPECT_EQ(r.value()[1].path, "c");
  EXPECT_EQ(r.value()[1].modified.units, kUnixEpochUnits);
  EXPECT_EQ(r.value()[2].hash, "x");
  EXPECT_EQ(r.value()[2].modified.units, kUnixEpochUnits + 2 * kUnitsPerSecond);
}

TEST(LocalManifestReader, TimesAreCarriedAndCutToWholeUnits) {
  struct Case {
    const char* modified;
    std::int64_t units_since_epoch;
  };
  // Nanos are divided by 100 with the remainder dropped, 123456789 giving 1234567 and 99 giving 0;
  // nanos of 10^9 or more carry into the seconds, so 4294967295, the largest 32-bit value, gives 4
  // s and 2949672 units; the last case lands exactly on INT64_MAX units.
  const Case cases[] = {
      {R"({"secs_since_epoch":0,"nanos_since_epoch":123456789})", 1'234'567},  // cut, not rounded
      {R"({"secs_since_epoch":0,"nanos_since_epoch":99})", 0},
      {R"({"secs_since_epoch":5,"nanos_since_epoch":999999999})", 5 * kUnitsPerSecond + 9'999'999},
      {R"({"secs_since_epoch":5,"nanos_since_epoch":1000000000})", 6 * kUnitsPerSecond},
      {R"({"secs_since_epoch":0,"nanos_since_epoch":4294967295})", 4 * kUnitsPerSecond + 2'949'672},
      {"[1700000000,100]", 1'700'000'000 * kUnitsPerSecond + 1},
      // the largest time that the held form takes
      {R"({"secs_since_epoch":910692730085,"nanos_since_epoch":477580700})", INT64_MAX - kUnixEpochUnits},
  };
  for (const auto& c : cases) {
    // Each modified form is put into one otherwise fixed record, so only the time conversion
    // differs between cases.
    auto r = read_local_manifest(std::string(R"([{"path":"p","hash":"h","size":1,"modified":)") + c.modified + "}]");
    ASSERT_TRUE(r) << c.modified << ": " << r.error();
    ASSERT_EQ(r->size(), 1u);
    // The held value counts from kUnixEpochUnits at the Unix epoch, so subtracting it gives units
    // since the epoch.
    EXPECT_EQ(r.value()[0].modified.units - kUnixEpochUnits, c.units_since_epoch) << c.modified;
  }
}

TEST(LocalManifestReader, Breaches) {
  auto one = [](const std::string& modified) {
    return std::string(R"([{"path":"p","hash":"h","size":1,"modified":)") + modified + "}]";
  };
  const std::string good = R"({"path":"p","hash":"h","size":1,"modified":[1,2]})";
  // The time breaches mark the bounds: nanos must fit 32 bits; 477580800 nanos is 100 ns past the
  // INT64_MAX case accepted above; seconds of 2^64 − 1 overflow the held form, and a carry from
  // 10^9 nanos would overflow the 64-bit seconds; empty or blank text is no cache, and an array
  // record needs four elements.
  const BadCase cases[] = {
      {"one object instead of an array", good},
      {"null", "null"},
      {"missing modified in one record", "[" + good + R"(,{"path":"p","hash":"h","size":1}])"},
      {"modified null", one("null")},
      {"modified a number", one("12")},
      {"missing nanos", one(R"({"secs_since_epoch":1})")},
      {"nanos beyond 32 bits", one(R"({"secs_since_epoch":1,"nanos_since_epoch":4294967296})")},
      {"secs negative", one(R"({"secs_since_epoch":-1,"nanos_since_epoch":0})")},
      {"secs with a fraction", one(R"({"secs_since_epoch":1.5,"nanos_since_epoch":0})")},
      {"nanos as exponent", one(R"({"secs_since_epoch":1,"nanos_since_epoch":1e2})")},
      {"secs a string", one(R"({"secs_since_epoch":"1","nanos_since_epoch":0})")},
      {"duplicate secs", one(R"({"secs_since_epoch":1,"nanos_since_epoch":0,"secs_since_epoch":1})")},
      {"time array of one", one("[1]")},
      {"time array of three", one("[1,2,3]")},
      {"time beyond the held form", one(R"({"secs_since_epoch":910692730085,"nanos_since_epoch":477580800})")},
      {"seconds beyond the held form", one("[18446744073709551615,0]")},
      {"carry beyond 64-bit seconds", one("[18446744073709551615,1000000000]")},
      {"size negative", R"([{"path":"p","hash":"h","size":-5,"modified":[1,2]}])"},
      {"record array too short", R"([["p","h",1]])"},
      {"trailing text", "[] ]"},
      {"trailing letters after a line break", "[]\nx"},
      {"byte-order mark", "\xEF\xBB\xBF[]"},
      {"empty text", ""},
      {"only white space", " \n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_local_manifest(c.text)) << c.name;
  }
}

// An empty array is a cache of no records, and any JSON white space may follow it.
TEST(LocalManifestReader, EmptyArrayAndTrailingWhiteSpace) {
  for (const char* text : {"[]", "[]\n", " [ ] \r\n\t", "[]\r\n"}) {
    auto r = read_local_manifest(text);
    ASSERT_TRUE(r) << text;
    EXPECT_TRUE(r->empty());
  }
}

// ---- failure texts ---------------------------------------------------------------------------------

// The parser's description quotes the last bytes that it read, which may end inside a character or be no
// UTF-8 at all; the failure text goes to the page, so each such piece becomes U+FFFD. A description whose
// quote is valid UTF-8 stays as the parser wrote it.
TEST(FailureTexts, AreValidUtf8WhateverBytesTheyQuote) {
  using Reader = std::string (*)(std::string_view);
  // Both readers call error() without checking, so every case text must fail to read.
  const Reader manifest = [](std::string_view t) { return read_game_manifest(t).error(); };
  const Reader cache = [](std::string_view t) { return read_local_manifest(t).error(); };
  // The fixed start of nlohmann-json's syntax error text; the column that follows counts bytes,
  // not characters, as the "\xC3" case at column 14 shows.
  const std::string kError = "[json.exception.parse_error.101] parse error at line 1, column ";
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    Reader read;
    std::string text;
    std::string failure;
  };
  // In the first case the parser stops at byte 2, so its quote '[\xC3' ends inside é and the lone
  // lead byte becomes U+FFFD; in the last, é is whole and stays, and the control byte is already
  // written by the parser as <U+0001>.
  const Case cases[] = {
      {"a character cut after its first byte", manifest, "[\xC3\xA9]",
       kError + "2: syntax error while parsing value - invalid literal; last read: '[" + kFffd + "'"},
      {"an emoji cut after its first byte", cache, "[\xF0\x9F\x98\x80]",
       kError + "2: syntax error while parsing value - invalid literal; last read: '[" + kFffd + "'"},
      {"a lead byte without its continuation", manifest, "{\"version\":\"\xC3\"}",
       kError + "14: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"" + kFffd +
           "\"'"},
      {"a character cut after the value", manifest, "{\"version\":\"1\",\"files\":[]} \xE2\x82\xAC",
       kError + "28: syntax error while parsing value - invalid literal; last read: '\"files\":[]} " + kFffd +
           "'; expected end of input"},
      {"whole characters before a control character", cache, "\"\xC3\xA9\x01\"",
       kError + "4: syntax error while parsing value - invalid string: control character U+0001 (SOH) must be "
                "escaped to \\u0001; last read: '\"\xC3\xA9<U+0001>'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is compared byte for byte, so any change to the quote or to how stray bytes are
    // replaced shows here.
    const std::string failure = c.read(c.text);
    EXPECT_EQ(failure, c.failure);
    // The JSON writer takes only valid UTF-8.
    EXPECT_NO_THROW((void)nlohmann::json(failure).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  }
}

}  // namespace
}  // namespace launcher::update
