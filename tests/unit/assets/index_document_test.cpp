/*
 * Checks the decompressed /index.html. It must be an HTML5 document with CRLF line ends, exactly
 * one charset, title and mount element, and a module script and stylesheet loaded with crossorigin
 * from stored keys. It must hold no other elements beside the Content-Security-Policy meta. The
 * page script it loads must import both language tables by paths relative to itself.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "package/asset_table.hpp"

namespace {

using launcher::package::decompress_asset;
using launcher::package::find_asset;

// Returns the decompressed text of a stored key. A missing key adds a failure, and a stream that
// does not decode gives an empty string, so later checks fail instead of reading a missing value.
std::string stored(std::string_view key) {
  const auto* asset = find_asset(key);
  if (asset == nullptr) {
    ADD_FAILURE() << key << " is not stored";
    return {};
  }
  return decompress_asset(*asset).value_or("");
}

// Counts matches of part, overlapping ones included, because each new search starts one past the
// last match; for example, "aaa" holds "aa" twice.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(IndexDocument, IsTheHtml5DocumentWithTitleAndMountElement) {
  const std::string html = stored("/index.html");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\r\n<html>\r\n")) << html;
  EXPECT_EQ(count(html, "<meta charset=\"UTF-8\""), 1u);
  EXPECT_EQ(count(html, "<title>Ombrevast Quorvel Launcher</title>"), 1u);
  EXPECT_EQ(count(html, "<div id=\"app\"></div>"), 1u);
  EXPECT_TRUE(html.ends_with("</html>\r\n"));
}

TEST(IndexDocument, EndsEveryLineWithCrLf) {
  const std::string html = stored("/index.html");
  ASSERT_FALSE(html.empty());
  // Each \n must belong to a \r\n, and so must each \r, so there is neither a bare LF nor a bare
  // CR.
  EXPECT_EQ(count(html, "\n"), count(html, "\r\n"));
  EXPECT_EQ(count(html, "\r"), count(html, "\r\n"));
}

TEST(IndexDocument, LoadsTheStoredScriptAndStylesheetWithCrossorigin) {
  const std::string html = stored("/index.html");
  std::smatch script;
  ASSERT_TRUE(std::regex_search(
      html, script, std::regex(R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)"></script>)re")));
  EXPECT_NE(find_asset(script[1].str()), nullptr) << script[1];
  std::smatch style;
  ASSERT_TRUE(std::regex_search(html, style,
                                std::regex(R"re(<link rel="stylesheet" crossorigin href="(/assets/[^"]+\.css)">)re")));
  EXPECT_NE(find_asset(style[1].str()), nullptr) << style[1];
}

// The document without the Content-Security-Policy element that the page build writes after the charset.
std::string without_policy(const std::string& html) {
  // Removes only the first policy meta, together with the CRLF and indentation before it, so the
  // tag list below can expect a single meta element (the charset one).
  return std::regex_replace(html,
                            std::regex(R"re(\r\n *<meta http-equiv="Content-Security-Policy" content="[^"]*" />)re"),
                            "", std::regex_constants::format_first_only);
}

TEST(IndexDocument, HoldsNoOtherElement) {
  const std::string html = without_policy(stored("/index.html"));
  std::vector<std::string> tags;
  // Captures the name after '<', with '/' kept for closing tags and '!' for the doctype; for
  // example, </title> yields /title.
  const std::regex tag(R"re(<(/?[!A-Za-z]+))re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
    tags.push_back((*it)[1].str());
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"!DOCTYPE", "html", "head", "meta", "title", "/title", "script", "/script",
                                            "link", "/head", "body", "div", "/div", "/body", "/html"}));
  EXPECT_EQ(count(html, "<html>"), 1u);
  // Any occurrence of the text "icon", in a tag or in content, fails this check.
  EXPECT_EQ(count(html, "icon"), 0u);
}

TEST(IndexDocument, PageScriptImportsBothStoredTablesRelativeToItself) {
  const std::string html = stored("/index.html");
  std::smatch script;
  ASSERT_TRUE(std::regex_search(html, script, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
  const std::string code = stored(script[1].str());
  for (const char* table : {"en", "ru"}) {
    std::smatch import;
    // For en this builds import\("\./(en-[^"]+\.js)"\). The capture is the file name without ./,
    // so it can be looked up under /assets/.
    ASSERT_TRUE(std::regex_search(code, import,
                                  std::regex(std::string(R"re(import\("\./()re") + table + R"re(-[^"]+\.js)"\))re")))
        << table;
    EXPECT_NE(find_asset("/assets/" + import[1].str()), nullptr) << import[1];
  }
}

}  // namespace
