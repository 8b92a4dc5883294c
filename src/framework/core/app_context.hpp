#pragma once
// The context an application is built from: everything application-specific that the framework uses
// (identity, windows, version, grant, page, the web view's set-up), filled in by the application and
// handed to the builder, which owns it from then on.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.hpp"
#include "framework/core/grant.hpp"

namespace launcher::framework {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1390;
  int height = 816;
  int min_width = 1390;
  int min_height = 816;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = false;
  bool transparent = true;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the application's folders; the single-instance claim is keyed on it
  std::string dev_url;     // the page on a development server
  std::string page_folder;
  std::vector<std::string> packaging_icons;
  std::vector<WindowConfig> windows;
  nlohmann::json plugin_settings;  // an object keyed by plugin name
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string crate_name;
  std::string bundle_type;  // how the program was packaged ("nsis"); empty when unknown
};

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The page's files: the plain bytes stored under a path ("/index.html", "/assets/..."), or nothing.
using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;

struct WebViewSettings {
  bool dev_server = false;  // the view loads config.dev_url instead of the embedded page
  bool automation = false;  // a WebDriver that starts the program may drive its view (test builds)
};

// Trust beside the system's certificate authorities, for a test server (empty in other builds): the web
// view accepts server_cert_file for the host of server_url once it has checked that ca_file issued it.
struct TlsTrust {
  std::string ca_file;
  std::string server_cert_file;
  std::string server_url;
};

struct AppContext {
  Config config;
  PackageInfo package;
  WindowIcon default_window_icon;
  ResolvedGrant grant;
  AssetLookup assets;
  WebViewSettings web_view;
  TlsTrust tls;
};

}  // namespace launcher::framework
