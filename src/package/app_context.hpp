#pragma once
// The packaged application context: everything the launcher is configured with, fixed at build time and
// built once at start-up on a thread of its own.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "package/grant.hpp"
#include "package/window_icon.hpp"

namespace launcher::package {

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

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  bool operator==(const SemVer&) const = default;
};
// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; throws std::invalid_argument on anything else.
SemVer parse_semver(const std::string& text);

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::string page_folder;
  std::vector<std::string> packaging_icons;
  std::vector<WindowConfig> windows;
  nlohmann::json plugin_settings;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppContext {
  Config config;
  PackageInfo package;
  WindowIcon default_window_icon;
  ResolvedGrant grant;
};

AppContext build_app_context();

}  // namespace launcher::package
