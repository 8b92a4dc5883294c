#include <glib.h>
#include <sys/utsname.h>

#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

namespace {

// "en_US.UTF-8" -> "en-US"; "C" and "POSIX" have no language.
std::optional<std::string> system_locale() {
  for (const gchar* const* names = g_get_language_names(); names && *names; ++names) {
    std::string name = *names;
    if (name == "C" || name == "POSIX") continue;
    name = name.substr(0, name.find_first_of(".@"));
    for (char& c : name) if (c == '_') c = '-';
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  std::string_view command_group() const override { return "os"; }
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    struct utsname uts{};
    uname(&uts);
    if (command == "locale") {
      auto locale = system_locale();
      call.resolve(locale ? nlohmann::json(*locale) : nlohmann::json(nullptr));
    } else if (command == "platform" || command == "os_type") {
      call.resolve("linux");
    } else if (command == "family") {
      call.resolve("unix");
    } else if (command == "arch") {
      call.resolve(std::string(uts.machine));
    } else if (command == "version") {
      call.resolve(std::string(uts.release));
    } else if (command == "exe_extension") {
      call.resolve("");
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace launcher::framework
