// The XDG base directories: $XDG_DATA_HOME and $XDG_CACHE_HOME when they hold an absolute path (anything
// else counts as unset), else ~/.local/share and ~/.cache. Read anew on every call.
#include "framework/platform/user_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace launcher::framework::platform {

std::filesystem::path user_folder(UserFolder which) {
  const bool data = which == UserFolder::data;
  if (const char* xdg = std::getenv(data ? "XDG_DATA_HOME" : "XDG_CACHE_HOME"); xdg && *xdg == '/') return xdg;
  const std::string home = home_folder();
  if (home.empty()) return {};
  return data ? std::filesystem::path(home) / ".local" / "share" : std::filesystem::path(home) / ".cache";
}

std::string home_folder() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

}  // namespace launcher::framework::platform
