/*
 * Builds the launcher's application context from constants fixed at build time and checks the
 * built-in values before handing it back. build_app_context fills the configuration, one main
 * window, the updater settings and the package information, then validates the development address
 * and every window label, and resolves the grant last. The build version goes through
 * parse_semver, so a malformed version throws std::invalid_argument and no context is returned; a
 * bad address or label does the same.
 */
#include "package/app_context.hpp"

#include <curl/curl.h>
#include <fnmatch.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "build_settings.hpp"

namespace launcher::package {

// Reads three dot-separated decimal numbers, then splits what remains at its first '+' into build
// text and, before that, an optional '-'-prefixed pre-release. For example "1.4.0-rc.2+7" gives 1,
// 4, 0, pre "rc.2" and build "7"; "1.4" throws because the second number is not followed by a dot.
SemVer parse_semver(const std::string& text) {
  SemVer out;
  std::size_t pos = 0;
  auto number = [&](bool last) {
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Empty runs and leading zeros ("01") are refused; the 19-digit cap keeps stoull in range,
    // since any 19-digit number is below 2^64 (about 1.8e19).
    if (end == pos || (end - pos > 1 && text[pos] == '0') || end - pos > 19) {
      throw std::invalid_argument("invalid version: " + text);
    }
    const std::uint64_t value = std::stoull(text.substr(pos, end - pos));
    pos = end;
    if (!last) {
      if (pos >= text.size() || text[pos] != '.') throw std::invalid_argument("invalid version: " + text);
      ++pos;
    }
    return value;
  };
  out.major = number(false);
  out.minor = number(false);
  out.patch = number(true);
  auto rest = text.substr(pos);
  if (auto plus = rest.find('+'); plus != std::string::npos) {
    out.build = rest.substr(plus + 1);
    rest.resize(plus);
  }
  if (!rest.empty()) {
    // A lone '-' or a rest not starting with '-' (such as "1.2.3rc") is malformed.
    if (rest[0] != '-' || rest.size() == 1) throw std::invalid_argument("invalid version: " + text);
    out.pre = rest.substr(1);
  }
  return out;
}

namespace {

constexpr const char* kProductName = "Ombrevast Quorvel Launcher";
constexpr const char* kIdentifier = "com.quorvel.launcher";

void require_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    throw std::invalid_argument("invalid development address: " + text);
  }
}

void require_glob(const std::string& pattern) {
  // A pattern that cannot match even itself literally is malformed for our purposes.
  if (pattern.empty() || fnmatch(pattern.c_str(), pattern.c_str(), 0) == FNM_NOMATCH) {
    throw std::invalid_argument("invalid window pattern: " + pattern);
  }
}

}  // namespace

AppContext build_app_context() {
#if LAUNCHER_TEST_HOOKS
  // Test builds only: lets the whole-program tests see how a failed context creation ends the process.
  if (const char* fail = std::getenv("LAUNCHER_TEST_FAIL_CONTEXT"); fail && *fail) {
    throw std::runtime_error("context creation failed on request of the test hook");
  }
#endif
  AppContext context;
  Config& config = context.config;
  config.product_name = kProductName;
  config.version = build_settings::kVersion;
  config.identifier = kIdentifier;
  config.dev_url = build_settings::kDevUrl;
  config.page_folder = "../dist";
  config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};
  WindowConfig window;
  window.title = kProductName;
  config.windows.push_back(window);
  config.plugin_settings = nlohmann::json::object();
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] =
      nlohmann::json::array({std::string("https://") + build_settings::kUpdateHost + "/updates.json"});
  updater["pubkey"] = build_settings::kUpdaterPubkey;
  config.plugin_settings["updater"] = std::move(updater);

  context.package.name = kProductName;
  context.package.version = parse_semver(config.version);
  context.package.authors = "you";
  context.package.description = "A desktop application";
  context.package.crate_name = "launcher";
  context.default_window_icon = default_window_icon();

  // The checks run after every field is filled, so a failure discards the whole context.
  require_url(config.dev_url);
  for (const auto& w : config.windows) require_glob(w.label);
  context.grant = build_grant(build_settings::kApiBaseUrl);
  return context;
}

}  // namespace launcher::package
