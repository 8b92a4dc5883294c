#pragma once
// The user's own folders: home, and the per-user folders where applications keep their data and caches.
#include <filesystem>
#include <string>

namespace launcher::framework::platform {

enum class UserFolder {
  data,   // files an application keeps for the user (settings, stores)
  cache,  // files an application may lose (downloads, the web view's caches)
};

// The base folder of that kind, shared by all applications (append the application's identifier); made
// by nobody here. Empty when the user has no home folder.
std::filesystem::path user_folder(UserFolder which);

// The user's home folder as an absolute path without a trailing separator; empty when there is none.
std::string home_folder();

}  // namespace launcher::framework::platform
