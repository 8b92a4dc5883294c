#pragma once
// The user's language as the page expects it: a BCP 47 tag ("ru-RU", "en") from the POSIX locale variables.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::framework {

// "ru_RU.UTF-8" -> "ru-RU", "sr_RS@latin" -> "sr-RS", "ru" -> "ru": the code set and the modifier are
// dropped and "_" becomes "-". The C locale ("C", "POSIX", "C.UTF-8" ...) and an empty name have no language.
std::optional<std::string> bcp47_from_posix_locale(std::string_view name);

// The first of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG that is set and names a language,
// turned into its tag; nothing when none does. `lookup` reads one variable (nullptr when unset).
using EnvironmentLookup = std::function<const char*(const char* name)>;
std::optional<std::string> locale_from_environment(const EnvironmentLookup& lookup);

}  // namespace launcher::framework
