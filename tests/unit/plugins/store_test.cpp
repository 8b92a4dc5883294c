// The key-value store plugin and its file: load, get, set, save through the plugin; the file's round trip,
// a file that is not a JSON object, nests too deep or is no regular file, and the save that replaces the
// file in one step.
#include "framework/plugins/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "framework/core/bounded_json.hpp"
#include "plugin_call.hpp"

namespace launcher::framework {
namespace {

namespace fs = std::filesystem;
using test::call_plugin;

// Each test gets a fresh folder from mkdtemp under the temp directory. folder_ lies two levels
// below it and is not created here, so a test can see whether the plugin creates it. TearDown
// removes the whole tree.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "store-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the buffer, so afterwards pattern holds the created path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "data" / "com.example.app";
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // The names are sorted so that comparisons do not depend on directory order. directory_iterator
  // throws if folder_ does not exist.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_, folder_;
};

TEST_F(StoreTest, LoadSetSaveWritesTheFileAndANewRunReadsItBack) {
  {
    // The braces end this store before the file is read, so the second run below sees only what
    // save wrote.
    auto store = store_plugin(folder_);
    auto loaded = call_plugin(*store, "load", {{"path", ".settings.dat"}});
    ASSERT_TRUE(loaded.resolved) << loaded.text;
    ASSERT_TRUE(loaded.value.is_number_unsigned());
    const auto rid = loaded.value;
    // Loading the same path again gives the same id, and nothing is written until save.
    EXPECT_EQ(call_plugin(*store, "load", {{"path", ".settings.dat"}}).value, rid) << "one id per file";
    EXPECT_FALSE(fs::exists(folder_)) << "loading a store that does not exist writes nothing";

    // get answers a pair: the value and whether the key exists. An absent key gives [null, false].
    EXPECT_EQ(call_plugin(*store, "get", {{"rid", rid}, {"key", "launcherLanguage"}}).value,
              nlohmann::json::array({nullptr, false}));
    const nlohmann::json accounts = nlohmann::json::array({{{"email", "a@example.com"}}});
    for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{{"launcherLanguage", "ru"},
                                                                                        {"savedAccounts", accounts},
                                                                                        {"gameDirectory", nullptr},
                                                                                        {"gameVersion", "1.2.3"}}) {
      // Each set resolves with null. The values cover a string, an array of objects and null.
      auto set = call_plugin(*store, "set", {{"rid", rid}, {"key", key}, {"value", value}});
      EXPECT_TRUE(set.resolved && set.value.is_null()) << key << " " << set.text;
    }
    EXPECT_EQ(call_plugin(*store, "get", {{"rid", rid}, {"key", "gameDirectory"}}).value,
              nlohmann::json::array({nullptr, true}))
        << "a key that holds null exists";
    auto saved = call_plugin(*store, "save", {{"rid", rid}});
    ASSERT_TRUE(saved.resolved) << saved.text;
  }
  const auto on_disk = nlohmann::json::parse(read(folder_ / ".settings.dat"));
  EXPECT_EQ(on_disk, (nlohmann::json{{"launcherLanguage", "ru"},
                                     {"savedAccounts", nlohmann::json::array({{{"email", "a@example.com"}}})},
                                     {"gameDirectory", nullptr},
                                     {"gameVersion", "1.2.3"}}));
  // Only the saved file may remain, so any temporary file used during save must be gone.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{".settings.dat"}) << "no temporary file is left";
  struct stat info {};
  ASSERT_EQ(stat((folder_ / ".settings.dat").c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits: the file must be readable and writable by
  // its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto next_run = store_plugin(folder_);
  const auto rid = call_plugin(*next_run, "load", {{"path", ".settings.dat"}}).value;
  EXPECT_EQ(call_plugin(*next_run, "get", {{"rid", rid}, {"key", "gameVersion"}}).value,
            nlohmann::json::array({"1.2.3", true}));
}

TEST_F(StoreTest, AFileThatIsNotAJsonObjectFailsToLoadAndIsLeftAlone) {
  // Each case pairs the file content with the reason expected after the path. Broken or empty text
  // is invalid JSON, and valid JSON that is not an object gets its own reason.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"launcherLanguage\": \"ru\"", "the file is not valid JSON"},
      {"", "the file is not valid JSON"},
      {"[1, 2]", "the file does not hold a JSON object"},
      {"\"text\"", "the file does not hold a JSON object"},
  };
  for (const auto& [content, reason] : cases) {
    write(folder_ / ".settings.dat", content);
    auto store = store_plugin(folder_);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the page loads again after a failure
      // The second attempt must fail the same way as the first, not answer an id.
      auto loaded = call_plugin(*store, "load", {{"path", ".settings.dat"}});
      EXPECT_TRUE(loaded.rejected_with("failed to load store " + (folder_ / ".settings.dat").string() + ": " + reason))
          << content << " -> " << loaded.text;
    }
    // Another store of the same run saves beside it without touching it.
    const auto other = call_plugin(*store, "load", {{"path", "other.dat"}}).value;
    // Saving the other store must leave the bad file's bytes exactly as written.
    EXPECT_TRUE(call_plugin(*store, "save", {{"rid", other}}).resolved);
    EXPECT_EQ(read(folder_ / ".settings.dat"), content);
  }
}

// `levels` arrays, one inside the other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// levels counts the outer object as one level, so the value holds levels - 1 arrays. At
// kMaxJsonDepth the file loads, one more level is rejected, and 100'000 levels must be rejected
// with the same message.
TEST_F(StoreTest, AFileNestedPastTheLimitFailsToLoadAndOneAtItRoundTrips) {
  const fs::path file = folder_ / ".settings.dat";
  const std::string too_deep = "failed to load store " + file.string() + ": the file nests deeper than " +
                               std::to_string(kMaxJsonDepth) + " levels";
  const struct {
    std::size_t levels;  // the file's, its object counted
    bool loads;
  } cases[] = {{kMaxJsonDepth, true}, {kMaxJsonDepth + 1, false}, {100'000, false}};
  for (const auto& c : cases) {
    const std::string value = nested(c.levels - 1);
    write(file, "{\"gameVersion\": \"1.0.0\", \"deep\": " + value + "}");
    auto store = store_plugin(folder_);
    auto loaded = call_plugin(*store, "load", {{"path", ".settings.dat"}});
    if (!c.loads) {
      EXPECT_TRUE(loaded.rejected_with(too_deep)) << c.levels << " -> " << loaded.text;
      continue;
    }
    ASSERT_TRUE(loaded.resolved) << c.levels << " -> " << loaded.text;
    // The deep value comes back whole through get, and after save read_store_file parses the file
    // back to the same object.
    EXPECT_EQ(call_plugin(*store, "get", {{"rid", loaded.value}, {"key", "deep"}}).value,
              nlohmann::json::array({nlohmann::json::parse(value), true}));
    ASSERT_TRUE(call_plugin(*store, "save", {{"rid", loaded.value}}).resolved);
    auto again = read_store_file(file);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), nlohmann::json({{"gameVersion", "1.0.0"}, {"deep", nlohmann::json::parse(value)}}));
  }
}

// Opening a FIFO for reading blocks until a writer opens it. So the read runs on another thread,
// and a five-second wait turns a hang into a failure instead of a stuck test.
TEST_F(StoreTest, OnlyARegularFileLoadsAndAFifoIsRefusedWithoutWaitingForAWriter) {
  const fs::path file = folder_ / ".settings.dat", fifo = root_ / "fifo", regular = root_ / "regular.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write(regular, R"({"gameLanguage": "ru"})");
  const struct {
    const char* name;
    std::function<void()> make;
    bool loads;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, false},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, file); }, false},
      {"a folder", [&] { fs::create_directory(file); }, false},
      // The folder is the user's own: a link that the user put there is followed.
      {"a link to a regular file", [&] { fs::create_symlink(regular, file); }, true},
  };
  for (const auto& c : cases) {
    // remove_all removes the previous case's file, folder or link. For a link it removes the link,
    // not its target, so fifo and regular survive.
    fs::remove_all(file);
    fs::create_directories(folder_);
    c.make();
    auto reading = std::async(std::launch::async, [&] { return read_store_file(file); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the read waits";
      // A writer lets the waiting open go on, so that the test ends.
      close(open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    // get returns once the read has finished, after the extra writer if one was needed.
    auto loaded = reading.get();
    if (c.loads) {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
      EXPECT_EQ(loaded.value(), nlohmann::json({{"gameLanguage", "ru"}})) << c.name;
    } else {
      ASSERT_FALSE(loaded) << c.name;
      // Each refused kind gets the same "not a regular file" text: the FIFO, a link to one and a
      // folder.
      EXPECT_EQ(loaded.error(), "failed to load store " + file.string() + ": not a regular file") << c.name;
    }
  }
}

TEST_F(StoreTest, BadArgumentsGetTheArgumentError) {
  auto store = store_plugin(folder_);
  const auto rid = call_plugin(*store, "load", {{"path", ".settings.dat"}}).value;
  // Each case is a command, its arguments and a part of the expected rejection text. Missing or
  // mistyped fields name the argument. Any path with a folder part, "..", or an empty path is
  // refused.
  const std::tuple<const char*, nlohmann::json, const char*> cases[] = {
      {"load", nlohmann::json::object(), "invalid args `path` for command `store|load`"},
      {"load", {{"path", 1}}, "invalid args `path`"},
      {"load", {{"path", "../escape.dat"}}, "expected a file name without folders"},
      {"load", {{"path", "sub/x.dat"}}, "expected a file name without folders"},
      {"load", {{"path", ".."}}, "expected a file name without folders"},
      {"load", {{"path", ""}}, "expected a file name without folders"},
      {"get", {{"key", "a"}}, "invalid args `rid` for command `store|get`"},
      {"get", {{"rid", "1"}, {"key", "a"}}, "expected an unsigned integer"},
      {"get", {{"rid", rid}}, "invalid args `key`"},
      {"set", {{"rid", rid}, {"key", "a"}}, "invalid args `value`"},
      {"set", {{"rid", rid}, {"key", 5}, {"value", 1}}, "invalid args `key`"},
      {"save", {{"rid", 999}}, "no store with id 999"},
  };
  for (const auto& [command, args, text] : cases) {
    auto answer = call_plugin(*store, command, args);
    EXPECT_TRUE(answer.rejected_with(text)) << command << " " << args.dump() << " -> " << answer.text;
  }
  EXPECT_FALSE(fs::exists(root_ / "escape.dat"));
}

TEST_F(StoreTest, SaveReplacesTheFileInOneStep) {
  const fs::path file = folder_ / ".settings.dat";
  write(file, R"({"gameVersion": "1.0.0"})");
  // A second name for the old file: a save that wrote into the file in place would change it too.
  fs::create_hard_link(file, root_ / "old-link");
  // write_store_file answers a result whose ok() tells success and whose error() holds the
  // message.
  ASSERT_TRUE(write_store_file(file, R"({"gameVersion": "2.0.0"})").ok());
  EXPECT_EQ(read(file), R"({"gameVersion": "2.0.0"})");
  EXPECT_EQ(read(root_ / "old-link"), R"({"gameVersion": "1.0.0"})");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{".settings.dat"});

  // A save that cannot take the file's place fails, leaves what was there and no temporary file.
  const fs::path blocked = folder_ / "blocked.dat";
  // A folder with content stands at the target name, so putting the new file there fails.
  fs::create_directories(blocked / "inside");
  auto failed = write_store_file(blocked, "{}");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("failed to save store " + blocked.string() + ": "), std::string::npos)
      << failed.error();
  // The message carries the operating system's error code.
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  // blocked.dat is still the folder, and no temporary file is left beside it.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{".settings.dat", "blocked.dat"}));
}

TEST_F(StoreTest, ASaveThatArrivesLateNeverBringsBackOlderValues) {
  const fs::path file = folder_ / ".settings.dat";
  // write takes a number for the changes a snapshot holds. A number lower than the last one
  // written is skipped and still reports ok, and an equal number is written again.
  StoreFileWriter writer(file);
  ASSERT_TRUE(writer.write(2, R"({"n": 2})").ok());
  ASSERT_TRUE(writer.write(1, R"({"n": 1})").ok()) << "an older snapshot is dropped, not failed";
  EXPECT_EQ(read(file), R"({"n": 2})");
  ASSERT_TRUE(writer.write(2, R"({"n": 2, "same": true})").ok());
  EXPECT_EQ(read(file), R"({"n": 2, "same": true})") << "a snapshot of the same changes is written again";

  // A failed write does not count as written: the next save of those changes writes them.
  fs::remove(file);
  // A non-empty folder at the file's name makes the write of 3 fail. Once it is gone, 3 must still
  // be written, so the failure did not record 3 as written.
  fs::create_directories(file / "inside");
  EXPECT_FALSE(writer.write(3, R"({"n": 3})").ok());
  fs::remove_all(file);
  ASSERT_TRUE(writer.write(3, R"({"n": 3})").ok());
  EXPECT_EQ(read(file), R"({"n": 3})");
}

}  // namespace
}  // namespace launcher::framework
