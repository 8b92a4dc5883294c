// The server's answer to the update request and the request body.
#include "launcher/update/api/api_response.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace launcher::update {
namespace {

// An input that read_api_response must refuse; the name labels the failed expectation.
struct BadCase {
  const char* name;
  std::string text;
};

TEST(ApiResponseReader, GoodAnswers) {
  struct Case {
    const char* text;
    ApiResponse want;
  };
  // Covers all seven fields set, then the int32 limits of ReturnCode with every optional field
  // absent, then a null optional reading as absent while an empty string stays present and unknown
  // keys of any type are ignored, then keys in any order with lower-case twins ignored, and last a
  // seven-item array read by position as msg, Return, ReturnCode, version, url, manifest_url,
  // base_url.
  const Case cases[] = {
      {R"({"msg":"success update","Return":true,"ReturnCode":0,"version":"1.0","url":"u","manifest_url":"m",
          "base_url":"b"})",
       {"success update", true, 0, "1.0", "u", "m", "b"}},
      {R"({"msg":"","Return":false,"ReturnCode":-2147483648})", {"", false, INT32_MIN, {}, {}, {}, {}}},
      {R"({"msg":"x","Return":true,"ReturnCode":2147483647,"version":null,"url":"","Cash":{"a":[1.5]},
          "msg2":1})",
       {"x", true, INT32_MAX, {}, "", {}, {}}},
      {R"({"ReturnCode":2003,"Return":true,"msg":"ok","return":"ignored","returncode":"x"})",
       {"ok", true, 2003, {}, {}, {}, {}}},
      {R"(["m",false,7,null,"u",null,"b"])", {"m", false, 7, {}, "u", {}, "b"}},
  };
  // Each field is compared on its own, so a failure names the field and the input that gave it.
  for (const auto& c : cases) {
    auto r = read_api_response(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->msg, c.want.msg) << c.text;
    EXPECT_EQ(r->Return, c.want.Return) << c.text;
    EXPECT_EQ(r->ReturnCode, c.want.ReturnCode) << c.text;
    EXPECT_EQ(r->version, c.want.version) << c.text;
    EXPECT_EQ(r->url, c.want.url) << c.text;
    EXPECT_EQ(r->manifest_url, c.want.manifest_url) << c.text;
    EXPECT_EQ(r->base_url, c.want.base_url) << c.text;
  }
}

// ReturnCode must be a plain integer literal within int32, so 1.0, 1e3, 2147483648 and -2147483649
// are all refused. A key given twice is refused even when it is optional, an array must hold
// exactly seven items, and a byte-order mark or any text after the value is refused.
TEST(ApiResponseReader, Breaches) {
  const BadCase cases[] = {
      {"empty body", ""},
      {"not JSON", "Internal error"},
      {"missing ReturnCode", R"({"msg":"m","Return":true})"},
      {"missing msg", R"({"Return":true,"ReturnCode":0})"},
      {"msg null", R"({"msg":null,"Return":true,"ReturnCode":0})"},
      {"Return a string", R"({"msg":"m","Return":"true","ReturnCode":0})"},
      {"Return a number", R"({"msg":"m","Return":1,"ReturnCode":0})"},
      {"ReturnCode with a fraction", R"({"msg":"m","Return":true,"ReturnCode":1.0})"},
      {"ReturnCode with an exponent", R"({"msg":"m","Return":true,"ReturnCode":1e3})"},
      {"ReturnCode above 32 bits", R"({"msg":"m","Return":true,"ReturnCode":2147483648})"},
      {"ReturnCode below 32 bits", R"({"msg":"m","Return":true,"ReturnCode":-2147483649})"},
      {"ReturnCode a string", R"({"msg":"m","Return":true,"ReturnCode":"0"})"},
      {"ReturnCode null", R"({"msg":"m","Return":true,"ReturnCode":null})"},
      {"only lower-case keys", R"({"msg":"m","return":true,"returncode":0})"},
      {"version a number", R"({"msg":"m","Return":true,"ReturnCode":0,"version":1})"},
      {"url an object", R"({"msg":"m","Return":true,"ReturnCode":0,"url":{}})"},
      {"duplicate msg", R"({"msg":"m","msg":"n","Return":true,"ReturnCode":0})"},
      {"duplicate optional", R"({"msg":"m","Return":true,"ReturnCode":0,"url":null,"url":"u"})"},
      {"array too short", R"(["m",true,0])"},
      {"array too long", R"(["m",true,0,null,null,null,null,null])"},
      {"top level an array of answers", R"([{"msg":"m","Return":true,"ReturnCode":0}])"},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"msg":"m","Return":true,"ReturnCode":0})"},
      {"trailing text", R"({"msg":"m","Return":true,"ReturnCode":0};)"},
      {"invalid UTF-8", "{\"msg\":\"\x80\",\"Return\":true,\"ReturnCode\":0}"},
  };
  // Only the refusal is checked here; the texts of failures are checked in the next test.
  for (const auto& c : cases) {
    EXPECT_FALSE(read_api_response(c.text)) << c.name;
  }
}

// The parser's description quotes the last bytes that it read; the failure text goes to the page, so a
// piece that is no UTF-8 becomes U+FFFD.
TEST(ApiResponseReader, FailureTextsAreValidUtf8WhateverBytesTheyQuote) {
  // Each case appends the column where parsing stopped and the rest of the parser's description.
  const std::string kError = "[json.exception.parse_error.101] parse error at line 1, column ";
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string failure;
  };
  // In the first case the opening quote is column 1 and 0xFF column 2, so last read shows the
  // quote and one U+FFFD. The third input's bytes follow the colon with no quote, so the parser
  // fails on an invalid literal, not an invalid string.
  const Case cases[] = {
      {"a byte that begins no character", "\"\xFF\"",
       kError + "2: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"" + kFffd +
           "'"},
      {"a surrogate", "{\"msg\":\"\xED\xA0\x80\"}",
       kError + "10: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"" + kFffd +
           kFffd + "'"},
      {"a character above U+10FFFF", "{\"msg\":\xF4\x90\x80\x80}",
       kError + "8: syntax error while parsing value - invalid literal; last read: '\"msg\":" + kFffd + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failure = read_api_response(c.text).error();
    EXPECT_EQ(failure, c.failure);
    // The JSON writer takes only valid UTF-8.
    EXPECT_NO_THROW((void)nlohmann::json(failure).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  }
}

// Keys come in the fixed order isInstall, version, isChecking with no spaces.
TEST(UpdateRequestWriter, CompactInKeyOrderWithUtf8Unescaped) {
  EXPECT_EQ(write_update_request(false, "0.0.0", false), R"({"isInstall":false,"version":"0.0.0","isChecking":false})");
  // The quote, backslash and newline in the version are escaped, while the two bytes of β pass
  // through as they are.
  EXPECT_EQ(write_update_request(true, "1.2 \"β\"\\\n", true),
            "{\"isInstall\":true,\"version\":\"1.2 \\\"\xCE\xB2\\\"\\\\\\n\",\"isChecking\":true}");
}

}  // namespace
}  // namespace launcher::update
