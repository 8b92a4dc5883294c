/*
 * Checks the context that build_app_context assembles: the product configuration, the one main
 * window's size and flags, the icon's byte count, the grant's command count, the updater plugin's
 * settings, and the semantic version parser. The parts helper flattens a Version into a tuple so
 * each version is compared with one expected value. base64_decode wraps OpenSSL's EVP_DecodeBlock
 * and drops padding bytes. The updater key test uses it twice: first on the whole key text, then
 * on the key line found inside the decoded text.
 */
#include "package/packaged_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>
#include <tuple>

using launcher::parse_version;
using launcher::Version;
using launcher::package::build_app_context;

namespace {

// A version's parts, pre-release identifiers joined by ".", to compare with one expected value.
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::string, std::string> parts(const Version& v) {
  std::string pre;
  // The pre-release identifiers are joined with dots only between them, so {"rc", "1"} gives
  // "rc.1" and an empty list gives "".
  for (const auto& id : v.pre) pre += (pre.empty() ? "" : ".") + id;
  return {v.major, v.minor, v.patch, pre, v.build};
}

std::string base64_decode(const std::string& text) {
  // EVP_DecodeBlock writes 3 bytes for each 4 input characters, so 152 characters need a 114-byte
  // buffer.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // A negative result means the input held characters outside base64 or had a length that is not a
  // multiple of 4.
  if (n < 0) throw std::runtime_error("not base64");
  std::size_t pad = 0;
  while (pad < 2 && text.size() > pad && text[text.size() - 1 - pad] == '=') ++pad;
  // EVP_DecodeBlock counts padding as zero bytes in its result. A last group ending in one '='
  // gives n = 3, and one byte is trimmed to leave 2.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

TEST(AppContext, CarriesTheConfigurationOfTheOneMainWindow) {
  const auto context = build_app_context();
  EXPECT_EQ(context.config.product_name, "Ombrevast Quorvel Launcher");
  EXPECT_EQ(context.config.version, "1.0.5");
  EXPECT_EQ(context.config.identifier, "com.quorvel.launcher");
  // The package metadata's version must parse to the same 1.0.5 as the configuration string, with
  // no pre-release and no build part.
  EXPECT_EQ(parts(context.package.version), std::make_tuple(1u, 0u, 5u, "", ""));
  EXPECT_EQ(context.package.crate_name, "launcher");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& w = context.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Ombrevast Quorvel Launcher");
  // Width and height equal the minimums, so the window can never be made smaller than it opens.
  EXPECT_EQ((std::array{w.width, w.height, w.min_width, w.min_height}), (std::array{1390, 816, 1390, 816}));
  EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.transparent && w.visible && w.focus);
  EXPECT_FALSE(w.decorations || w.fullscreen || w.maximized || w.skip_taskbar || w.always_on_top);
  // 262144 is 256 × 256 pixels × 4 bytes of RGBA.
  EXPECT_EQ(context.default_window_icon.rgba.size(), 262144u);
  // The same count as the grant test, since the context carries the grant that build_grant
  // produces.
  EXPECT_EQ(context.grant.allowed.size(), 133u);
}

TEST(AppContext, UpdaterSettingsHoldTheFeedAndAMinisignKeyInItsExactForm) {
  const auto context = build_app_context();
  const auto& updater = context.config.plugin_settings.at("updater");
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  // nlohmann::json objects iterate their keys in sorted order, so this asserts exactly these two
  // keys and no others.
  ASSERT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string feed = updater.at("endpoints")[0];
  EXPECT_EQ(feed.rfind("https://", 0), 0u) << feed;
  EXPECT_TRUE(feed.ends_with("/updates.json")) << feed;

  const std::string key = updater.at("pubkey");
  ASSERT_EQ(key.size(), 152u);
  const std::string file = base64_decode(key);
  // 152 base64 characters with no padding decode to 114 bytes.
  ASSERT_EQ(file.size(), 114u);
  const auto lf = file.find('\n');
  // The decoded text is two lines: 56 + 1 + 56 + 1 = 114, so the second line is exactly 56 base64
  // characters.
  ASSERT_EQ(lf, 56u);  // a 56-character comment line
  ASSERT_EQ(file.back(), '\n');
  const std::string comment = file.substr(0, lf);
  // 56 characters decode to 42 bytes: a 2-byte tag, the 8-byte identifier at bytes 2..9, and 32
  // bytes after it.
  const std::string body = base64_decode(file.substr(lf + 1, 56));
  ASSERT_EQ(body.size(), 42u);
  EXPECT_EQ(body.substr(0, 2), "Ed");
  // The comment ends with the key identifier, bytes 2..9 of the key, as upper-case hexadecimal of the
  // little-endian number.
  char id[17];
  // Walks from byte 9 down to byte 2 so the most significant byte of the little-endian number is
  // printed first. Each snprintf has room for two hex digits and a NUL, and the last NUL ends id
  // at index 16.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", static_cast<unsigned char>(body[9 - i]));
  EXPECT_TRUE(comment.ends_with(id)) << comment << " / " << id;
}

TEST(AppContext, SemanticVersions) {
  EXPECT_EQ(parts(parse_version("1.0.5").value()), std::make_tuple(1u, 0u, 5u, "", ""));
  EXPECT_EQ(parts(parse_version("10.20.30-rc.1+build.5").value()), std::make_tuple(10u, 20u, 30u, "rc.1", "build.5"));
  // Each string fails a different rule: empty, too few parts, too many parts, a leading zero, a
  // non-digit, an empty pre-release, a prefix letter, and an empty part.
  for (const char* bad : {"", "1", "1.0", "1.0.5.0", "01.0.5", "1.0.x", "1.0.5-", "v1.0.5", "1..5"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

}  // namespace
