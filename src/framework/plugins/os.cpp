/*
 * Answers the os plugin's commands. The locale comes from the POSIX environment through
 * locale_from_environment, which takes the variable reader as a parameter. Platform, family and
 * exe_extension are fixed strings, and arch and version come from uname's machine and release
 * fields.
 */
#include <sys/utsname.h>

#include <cstdlib>

#include "framework/plugins/locale.hpp"
#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

std::optional<std::string> bcp47_from_posix_locale(std::string_view name) {
  // When neither "." nor "@" is present, find_first_of gives npos and substr keeps the whole name.
  // "C.UTF-8" cuts to "C" and has no language, and ".UTF-8" cuts to an empty tag.
  std::string tag(name.substr(0, name.find_first_of(".@")));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

// A variable that is set but names the C locale does not end the search. With LC_ALL="C" and
// LANG="de_DE.UTF-8", the answer is "de-DE".
std::optional<std::string> locale_from_environment(const EnvironmentLookup& lookup) {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = lookup(variable);
    if (!value || !*value) continue;
    std::string_view text(value);
    // LANGUAGE is a list of preferences separated by ":"; only its first entry counts.
    if (std::string_view(variable) == "LANGUAGE") text = text.substr(0, text.find(':'));
    if (auto tag = bcp47_from_posix_locale(text)) return tag;
  }
  return std::nullopt;
}

namespace {

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  std::string_view command_group() const override { return "os"; }
  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    // uname runs for every command, including those that use neither field and those this plugin
    // does not handle.
    struct utsname uts {};
    uname(&uts);
    if (command == "locale") {
      auto locale = locale_from_environment([](const char* name) { return std::getenv(name); });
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
      // An empty string, not null.
      call.resolve("");
    } else {
      // False leaves an unknown command unanswered here.
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace launcher::framework
