// The folder picker's arguments, and the test builds' picker that answers without showing itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "framework/plugins/plugins.hpp"
#include "plugin_call.hpp"

namespace launcher::framework {
namespace {

using test::call_plugin;

// The command expects its settings under an "options" key.
nlohmann::json open_args(nlohmann::json options) { return {{"options", std::move(options)}}; }

TEST(DialogPlugin, OpenReadsItsOptionsStrictly) {
  auto dialog = dialog_plugin();
  // Each malformed case names the field that failed: a missing options object, a non-object, a
  // non-string title or defaultPath, a missing directory, directory false, multiple true, and a
  // non-boolean multiple.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nlohmann::json::object(), "invalid args `options` for command `dialog|open`"},
      {open_args("folder"), "invalid args `options`"},
      {open_args({{"title", 1}, {"directory", true}}), "invalid args `options.title`"},
      {open_args({{"defaultPath", 1}, {"directory", true}}), "invalid args `options.defaultPath`"},
      {open_args({{"title", "t"}}), "invalid args `options.directory`"},
      {open_args({{"directory", false}}), "only a folder can be picked"},
      {open_args({{"directory", true}, {"multiple", true}}), "only one folder can be picked"},
      {open_args({{"directory", true}, {"multiple", "no"}}), "invalid args `options.multiple`"},
  };
  for (const auto& [args, text] : cases) {
    auto answer = call_plugin(*dialog, "open", args);
    EXPECT_TRUE(answer.rejected_with(text)) << args.dump() << " -> " << answer.text;
  }
}

#if LAUNCHER_TEST_HOOKS
// This test is only compiled when test hooks are enabled; the environment variable supplies the
// picker's answer.
TEST(DialogPlugin, TestBuildsAnswerTheFolderOfTheTestHook) {
  // The space in the path checks that the answer comes back exactly as given.
  ASSERT_EQ(setenv("LAUNCHER_TEST_PICK_FOLDER", "/tmp/picked here", 1), 0);
  auto dialog = dialog_plugin();
  auto answer =
      call_plugin(*dialog, "open",
                  open_args({{"title", "Choose"}, {"defaultPath", nullptr}, {"directory", true}, {"multiple", false}}));
  // The variable is unset before the assertions, so a failed ASSERT cannot leave it set for later
  // tests.
  unsetenv("LAUNCHER_TEST_PICK_FOLDER");
  ASSERT_TRUE(answer.resolved) << answer.text;
  EXPECT_EQ(answer.value, "/tmp/picked here");
}
#endif

}  // namespace
}  // namespace launcher::framework
