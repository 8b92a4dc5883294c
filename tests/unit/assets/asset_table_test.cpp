/*
 * Checks the packaged asset table against the built page folder read from disk. Every file is
 * found under its own key, stored in fewer bytes than its plain text, and decompressed back to
 * exactly those bytes. Lookups match only exact keys, and the script hashes equal the SHA-256 of
 * each script in key order. Damaged or mis-sized streams give no text. The content type is chosen
 * from the extension of a key's last segment.
 */
#include "package/asset_table.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include "framework/core/content_type.hpp"
#include "page_files.hpp"

namespace {

using launcher::framework::content_type_for;
using launcher::package::all_assets;
using launcher::package::Asset;
using launcher::package::decompress_asset;
using launcher::package::find_asset;
using launcher::package::script_hashes;

// Returns the Base64 text of the SHA-256 digest. The buffer holds 4 characters per 3 digest bytes,
// rounded up, plus one for the NUL that EVP_EncodeBlock writes; resizing to its return value drops
// that NUL. For a 32-byte digest that is 4*((32+2)/3)+1 = 45, trimmed to 44.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  text.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(size))));
  return text;
}

// Returns the first key under /assets/ with the given ending, in the order all_assets yields them.
// If none matches, it records a non-fatal failure and returns an empty string, so the calling test
// keeps running.
std::string key_with(std::string_view ending) {
  for (const Asset& asset : all_assets()) {
    if (asset.key.ends_with(ending) && asset.key.starts_with("/assets/")) {
      return std::string(asset.key);
    }
  }
  ADD_FAILURE() << "no stored key ends with " << ending;
  return {};
}

TEST(AssetTable, HoldsEveryFileOfThePageFolderWithItsExactBytes) {
  const auto files = read_page_folder();
  ASSERT_FALSE(files.empty());
  // Equal counts mean the table holds no entry beyond the folder's files, because each folder key
  // below must find an asset that carries that same key.
  ASSERT_EQ(all_assets().size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    const Asset* asset = find_asset(key);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->key, key);
    EXPECT_EQ(asset->plain_size, bytes.size());
    // The stored stream must be strictly shorter than the plain bytes, so an empty file, or one
    // that does not shrink, fails here.
    EXPECT_LT(asset->brotli.size(), bytes.size());
    EXPECT_EQ(decompress_asset(*asset), bytes);
  }
}

TEST(AssetTable, HoldsTheDocumentOneScriptOneStylesheetAndTheTwoTables) {
  const auto files = read_page_folder();
  std::set<std::string> shapes;
  for (const auto& [key, bytes] : files) {
    // Reduces hashed file names to a shape: the part before the first '-' plus the extension. For
    // example, /assets/index-Ab12.js becomes /assets/index.js, so the check does not depend on the
    // hash the build writes. /index.html is kept whole.
    shapes.insert(key == "/index.html" ? key : key.substr(0, key.find('-')) + key.substr(key.rfind('.')));
  }
  EXPECT_EQ(shapes, (std::set<std::string>{"/assets/en.js", "/assets/index.css", "/assets/index.js", "/assets/ru.js",
                                           "/index.html"}));
}

TEST(AssetTable, FindsOnlyExactKeys) {
  const std::string script = key_with(".js");
  std::string upper_script = script;
  // The script key begins with /assets/, so this turns it into /Assets/..., a key that differs
  // from a stored one only in case.
  upper_script[1] = 'A';
  // Near misses of stored keys: a missing or doubled slash, a different case, a trailing space,
  // slash or query, and an embedded NUL (built with an explicit length so it is kept). Also a
  // script key cut short or extended by one character, and unhashed or absent names.
  const std::string cases[] = {
      "",
      "/",
      "index.html",
      "/INDEX.HTML",
      "/Index.html",
      "/index.htm",
      "/index.html ",
      "/index.html/",
      "//index.html",
      "/index.html?x=1",
      std::string("/index.html\0", 12),
      script.substr(1),
      upper_script,
      script + "x",
      script.substr(0, script.size() - 1),
      "/assets/",
      "/assets/index.js",
      "/vite.svg",
      "/favicon.ico",
  };
  for (const std::string& key : cases) {
    EXPECT_EQ(find_asset(key), nullptr) << '"' << key << '"';
  }
}

TEST(AssetTable, ScriptHashesAreTheSha256OfEachScriptOrderedByKey) {
  // read_page_folder returns a std::map, so the expected hashes come out in key order, which is
  // the order script_hashes must match.
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : read_page_folder()) {
    if (key.ends_with(".js")) {
      expected.push_back("'sha256-" + sha256_base64(bytes) + "'");
    }
  }
  // Three scripts: the page script and the en and ru tables, as the shape test lists them.
  ASSERT_EQ(expected.size(), 3u);
  const auto hashes = script_hashes();
  ASSERT_EQ(hashes.size(), expected.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i], expected[i]) << i;
    // The 8 characters of 'sha256- plus 44 of Base64 plus the closing quote make 53.
    EXPECT_EQ(hashes[i].size(), 53u);
  }
}

TEST(AssetTable, DamagedOrMisSizedStreamsDoNotDecode) {
  const Asset* document = find_asset("/index.html");
  ASSERT_NE(document, nullptr);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  // An arbitrary byte run, a stream cut in half, and intact streams told a plain size one byte
  // short or long. All of these, and an empty stream of size 0, must give nullopt rather than
  // partial or padded text.
  const Asset cases[] = {
      {"/garbage", garbage, 6},
      {"/truncated", document->brotli.first(document->brotli.size() / 2), document->plain_size},
      {"/longer than told", document->brotli, document->plain_size - 1},
      {"/shorter than told", document->brotli, document->plain_size + 1},
      {"/empty", {}, 0},
  };
  for (const Asset& asset : cases) {
    EXPECT_EQ(decompress_asset(asset), std::nullopt) << asset.key;
  }
}

// The cases require a case-sensitive match on the extension after the last dot of the last
// segment. An unknown extension, a dot only in a directory name, no extension, or an empty key
// each get application/octet-stream.
TEST(ContentType, FollowsTheExtensionOfTheLastSegment) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Ab12.js", "text/javascript"},
      {"/assets/index-Ab12.css", "text/css"},
      {"/logo.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/data.json", "application/json"},
      {"/font.woff2", "font/woff2"},
      {"/font.woff", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/INDEX.HTML", "application/octet-stream"},
      {"/assets.js/readme", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) {
    EXPECT_EQ(content_type_for(key), type) << key;
  }
}

}  // namespace
