/*
 * Builds the framework's application context for this build from constants fixed at build time.
 * build_app_context fills the configuration with one main window and the updater endpoint and key,
 * and the package information, including the installer kind read from the marker section. It also
 * sets an asset callback over the embedded page and the web view and TLS settings. The development
 * address and every window label are checked, and the grant is resolved, only after all fields are
 * set, so a std::invalid_argument leaves no context behind.
 */
#include "package/packaged_context.hpp"

#include <curl/curl.h>
#include <fnmatch.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "build_settings.hpp"
#include "package/asset_table.hpp"
#include "package/installer_kind.hpp"
#include "package/packaged_grant.hpp"
#include "package/window_icon.hpp"

namespace launcher::package {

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

framework::AppContext build_app_context() {
#if LAUNCHER_TEST_HOOKS
  // Test builds only: lets the whole-program tests see how a failed context creation ends the process.
  if (const char* fail = std::getenv("LAUNCHER_TEST_FAIL_CONTEXT"); fail && *fail) {
    throw std::runtime_error("context creation failed on request of the test hook");
  }
#endif
  framework::AppContext context;
  framework::Config& config = context.config;
  config.product_name = kProductName;
  config.version = build_settings::kVersion;
  config.identifier = kIdentifier;
  config.dev_url = build_settings::kDevUrl;
  config.page_folder = "../dist";
  config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};
  framework::WindowConfig window;
  window.title = kProductName;
  config.windows.push_back(window);
  config.plugin_settings = nlohmann::json::object();
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] =
      nlohmann::json::array({std::string("https://") + build_settings::kUpdateHost + "/updates.json"});
  updater["pubkey"] = build_settings::kUpdaterPubkey;
  config.plugin_settings["updater"] = std::move(updater);

  context.package.name = kProductName;
  auto version = parse_version(config.version);
  // A version that does not parse is raised as std::invalid_argument, the error the header gives
  // for malformed built-in values.
  if (!version) throw std::invalid_argument("invalid version: " + config.version);
  context.package.version = std::move(version.value());
  context.package.authors = "you";
  context.package.description = "A desktop application";
  context.package.crate_name = "launcher";
  // Either "nsis" or empty, as the marker section decides.
  context.package.bundle_type = installer_kind();
  context.default_window_icon = default_window_icon();
  // The callback captures nothing and decodes on every call: an unknown key and a stream that does
  // not decode to its stated size both yield nothing.
  context.assets = [](std::string_view key) -> std::optional<std::string> {
    const Asset* asset = find_asset(key);
    if (!asset) return std::nullopt;
    return decompress_asset(*asset);
  };
  context.web_view.dev_server = build_settings::kDevServer;
  context.web_view.automation = build_settings::kAutomation;
  context.tls.ca_file = build_settings::kExtraCaFile;
  context.tls.server_cert_file = build_settings::kTestServerCertFile;
  // The API base address serves both as the TLS server address here and as the grant's HTTP reach
  // below.
  context.tls.server_url = build_settings::kApiBaseUrl;

  require_url(config.dev_url);
  for (const auto& w : config.windows) require_glob(w.label);
  context.grant = build_grant(build_settings::kApiBaseUrl);
  return context;
}

}  // namespace launcher::package
