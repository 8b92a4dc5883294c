// The page's locale from the POSIX locale variables.
#include "framework/plugins/locale.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace launcher::framework {
namespace {

TEST(Locale, PosixNamesBecomeLanguageTags) {
  // Each POSIX name maps to its expected tag: the codeset after '.' and the modifier after '@' are
  // dropped and '_' becomes '-', so "sr_RS.UTF-8@latin" gives "sr-RS". "C", "POSIX", their codeset
  // forms and names with no language part give no tag.
  const std::map<std::string, std::optional<std::string>> cases = {
      {"ru_RU.UTF-8", "ru-RU"},
      {"ru", "ru"},
      {"en_US", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"sr_RS.UTF-8@latin", "sr-RS"},
      {"pt_BR.ISO-8859-1", "pt-BR"},
      {"C", std::nullopt},
      {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"", std::nullopt},
      {".UTF-8", std::nullopt},
  };
  // Streaming the name makes a failure show which case broke.
  for (const auto& [name, tag] : cases) EXPECT_EQ(bcp47_from_posix_locale(name), tag) << name;
}

TEST(Locale, FirstVariableThatNamesALanguageWins) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<std::string> tag;
  };
  // Variables are tried in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. One that is unset, empty
  // or names no language falls through, so the C/POSIX case reaches LANG and gives "ru".
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "ru_RU.UTF-8"}}, "ru-RU"},
      {{{"LANGUAGE", "ru_RU"}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ru-RU"},
      {{{"LANGUAGE", "ru:en_GB:de"}, {"LANG", "en_US.UTF-8"}}, "ru"},  // only LANGUAGE's first entry counts
      {{{"LANGUAGE", ":de"}, {"LANG", "en_US.UTF-8"}}, "en-US"},       // an empty first entry names nothing
      {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "de-DE"},
      {{{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "en_US"}}, "fr-FR"},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "ru_RU.UTF-8"}}, "ru-RU"},  // set but empty counts as unset
      {{{"LANGUAGE", "C"}, {"LC_ALL", "POSIX"}, {"LC_MESSAGES", "C.UTF-8"}, {"LANG", "ru"}}, "ru"},
      {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LC_CTYPE", "ru_RU.UTF-8"}}, std::nullopt},  // not one of the four
  };
  for (const auto& c : cases) {
    // Answers like getenv, with nullptr for an unset name. The pointer stays valid because c.env
    // outlives the call.
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(locale_from_environment(lookup), c.tag) << shown;
  }
}

}  // namespace
}  // namespace launcher::framework
