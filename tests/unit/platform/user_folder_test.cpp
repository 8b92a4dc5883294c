// The user's folders as the environment names them: the XDG base directories, and home.
#include "framework/platform/user_folder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace launcher::framework::platform {
namespace {

// Sets (or, with nullopt, unsets) one environment variable for the lifetime of the object.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is saved before anything changes; if the variable was unset, saved_ stays
    // nullopt and the destructor unsets it again.
    if (const char* old = std::getenv(name)) saved_ = old;
    apply(value);
  }
  // Copying is deleted so only one object restores each variable, and it does so exactly once.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  // Guards declared in one statement are destroyed in reverse order, so each variable is restored
  // to its state before the case.
  ~EnvVar() { apply(saved_); }

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      // The overwrite flag 1 replaces any value that is already set.
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(UserFolder, TakesAnAbsoluteXdgFolderAndOtherwiseTheDefaultBelowHome) {
  // The cases cover: unset XDG variables fall back to HOME's defaults; absolute values are used;
  // empty and relative values fall back; trailing slashes on HOME are dropped; HOME "/" gives
  // "/.local/share" with no double slash.
  const struct {
    std::optional<std::string> home, data_home, cache_home;
    std::string data, cache;
  } cases[] = {
      {"/home/ann", std::nullopt, std::nullopt, "/home/ann/.local/share", "/home/ann/.cache"},
      {"/home/ann", "/srv/data", "/srv/cache", "/srv/data", "/srv/cache"},
      {"/home/ann", "", "", "/home/ann/.local/share", "/home/ann/.cache"},
      {"/home/ann", "relative/data", "relative/cache", "/home/ann/.local/share", "/home/ann/.cache"},
      {"/home/ann//", std::nullopt, "/srv/cache", "/home/ann/.local/share", "/srv/cache"},
      {"/", std::nullopt, std::nullopt, "/.local/share", "/.cache"},
  };
  for (const auto& c : cases) {
    // The three guards live for one loop iteration, so each case starts from the test's original
    // environment.
    const EnvVar home("HOME", c.home), data("XDG_DATA_HOME", c.data_home), cache("XDG_CACHE_HOME", c.cache_home);
    EXPECT_EQ(user_folder(UserFolder::data), c.data) << c.data;
    EXPECT_EQ(user_folder(UserFolder::cache), c.cache) << c.cache;
  }
}

TEST(UserFolder, HomeIsHomeWithoutTrailingSeparatorsElseThePasswordDatabasesEntry) {
  {
    const EnvVar home("HOME", "/home/ann///");
    // Trailing separators are stripped: "/home/ann///" becomes "/home/ann".
    EXPECT_EQ(home_folder(), "/home/ann");
  }
  // When HOME is unset or empty, the expected folder is the password database entry for the
  // current user.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string expected = pw->pw_dir;
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  // An unset HOME and an empty HOME must both fall back to the database entry.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const EnvVar home("HOME", value);
    EXPECT_EQ(home_folder(), expected);
  }
}

}  // namespace
}  // namespace launcher::framework::platform
