// The updater plugin as the framework runs it: settings from the packaged context, commands answered
// once each on the main loop. The successful install ends the process and is left to the whole-program
// test; here every other path.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "framework/app.hpp"
#include "framework/plugins/plugins.hpp"
#include "package/packaged_context.hpp"
#include "server/server_fixture.hpp"
#include "unit/recording_responder.hpp"
#include "unit/updater/signing.hpp"

namespace launcher::framework {
namespace {

using nlohmann::json;
using testing::GameServer;
using namespace updater_test;

// One key pair serves the whole test binary: the function-local static is made on first use, so
// every signature and the configured public key come from the same pair.
const KeyPair& our_key() {
  static const KeyPair pair = KeyPair::build_or_new();
  return pair;
}

// Keeps everything else from the packaged context and replaces only the updater's settings entry.
AppContext context_with(const json& updater_settings) {
  AppContext context = package::build_app_context();
  context.config.plugin_settings["updater"] = updater_settings;
  return context;
}

// The settings shape that setup accepts: a list with one feed URL and the Base64 configuration
// form of our_key's public key.
json settings_for(const std::string& feed) { return {{"endpoints", {feed}}, {"pubkey", our_key().config_form()}}; }

// The plugin as the launcher makes it, trusting the test certificate authority.
std::unique_ptr<Plugin> test_updater() { return updater_plugin(updater_network(GameServer::ca_file())); }

// Builds an App holding only the updater plugin and returns the status of setup_plugins; the App
// is destroyed on return, so only setup is exercised.
Status set_up(AppContext context) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(test_updater());
  App app(std::move(context), std::move(plugins), nullptr);
  return app.setup_plugins();
}

TEST(UpdaterPluginSetup, TheKeyAndTheFeedComeFromThePackagedContext) {
  // The packaged context's own updater settings must already set up without changes.
  EXPECT_TRUE(set_up(package::build_app_context()));
  EXPECT_TRUE(set_up(context_with(settings_for("https://updates.example/updates.json"))));

  // The decoded key file: a 40-character comment prefix, 16 id digits and a line feed make 57
  // bytes, so substr(57, 56) below is the 56-character key line alone, and 57 + 56 + 1 gives the
  // 114 bytes the error text names. The "another id" case rewrites only the 16 id digits and keeps
  // the key line.
  const std::string file = unbase64(our_key().config_form());
  const struct {
    const char* name;
    json settings;
    const char* error;
  } cases[] = {
      {"no settings", nullptr, "the configuration has no settings for the updater"},
      {"no key", {{"endpoints", {"https://u.example/updates.json"}}}, "`pubkey` is not a text"},
      {"an empty key",
       {{"endpoints", {"https://u.example/updates.json"}}, {"pubkey", ""}},
       "the updater's public key is not the Base64 of a 114-byte minisign public-key file"},
      {"the key line alone",
       {{"endpoints", {"https://u.example/updates.json"}}, {"pubkey", file.substr(57, 56)}},
       "the updater's public key is not the Base64 of a 114-byte minisign public-key file"},
      {"a key file whose comment names another id",
       {{"endpoints", {"https://u.example/updates.json"}},
        {"pubkey", base64(file.substr(0, 40) + "0000000000000000" + file.substr(56))}},
       "does not end with its key id"},
      {"no endpoint", {{"endpoints", json::array()}, {"pubkey", our_key().config_form()}}, "a list of one HTTPS"},
      {"two endpoints",
       {{"endpoints", {"https://a.example/updates.json", "https://b.example/updates.json"}},
        {"pubkey", our_key().config_form()}},
       "a list of one HTTPS"},
      {"a plain HTTP endpoint", settings_for("http://u.example/updates.json"), "a list of one HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = package::build_app_context();
    // A null entry means the updater's settings are erased altogether, which differs from settings
    // that are present but wrong.
    if (c.settings.is_null()) {
      context.config.plugin_settings.erase("updater");
    } else {
      context.config.plugin_settings["updater"] = c.settings;
    }
    const Status status = set_up(std::move(context));
    ASSERT_FALSE(status);
    // rfind with start 0 can match only at position 0, so a result of 0 means the error begins
    // with the prefix.
    EXPECT_EQ(status.error().rfind("plugin updater failed to set up: ", 0), 0u) << status.error();
    // Only a distinctive fragment of each message is required, not the whole text.
    EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
  }
}

// Each test owns the default main context and points XDG_CACHE_HOME at a fresh scratch folder, so
// the plugin's cache files land in cache_home; TearDown undoes both.
class UpdaterPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Owning the default main context like the running main loop does, so that answers are queued to it.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // nullopt records that the variable was unset, so TearDown unsets it again instead of setting
    // it to an empty value.
    saved_cache_ = cache ? std::optional<std::string>(cache) : std::nullopt;
    setenv("XDG_CACHE_HOME", cache_home.path().c_str(), 1);
  }
  void TearDown() override {
    // The App and its plugin are destroyed before the context is released, so their teardown still
    // runs while this thread owns the context.
    app_.reset();
    g_main_context_release(nullptr);
    if (saved_cache_)
      setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
  }

  // Starts the test server with a scenario and an App whose only feed is that server's
  // /updates.json; tests later swap routes with set_scenario instead of restarting.
  void start(const json& scenario) {
    server_ = std::make_unique<GameServer>(scenario);
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(test_updater());
    // The raw pointer is taken before the vector is moved into the App; it stays valid until app_
    // is reset in TearDown.
    plugin_ = plugins.back().get();
    app_ =
        std::make_unique<App>(context_with(settings_for(server_->url("/updates.json"))), std::move(plugins), nullptr);
    ASSERT_TRUE(app_->setup_plugins());
  }

  // Calls one command and runs the main loop until it is answered; the answer must come exactly once.
  test::RecordingResponder::Answer call(const std::string& command, const json& args = json::object()) {
    auto responder = std::make_shared<test::RecordingResponder>();
    // The invocation carries the full "updater|" name, which is why the argument errors below
    // quote "updater|download" and "updater|install".
    Invocation invocation("updater|" + command, args, responder, CallerInfo{"main", "main", true, {}});
    // handle must accept the command; the answer itself arrives later through the responder.
    EXPECT_TRUE(plugin_->handle(command, invocation, PermissionAuthority::Decision{true, {}, {}}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Iterates the main loop without blocking and sleeps 5 ms whenever nothing was dispatched,
    // until the first answer arrives or 20 seconds pass.
    while (responder->count() == 0 && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Twenty more iterations give a second, unwanted answer the chance to arrive, so the count
    // check below can catch it.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(responder->count(), 1) << command;
    // A zero wait only reads the answer already recorded; Answer{false, "none"} stands in when
    // none came.
    return responder->wait(std::chrono::milliseconds(0)).value_or(test::RecordingResponder::Answer{false, "none"});
  }

  // A missing cache folder yields an empty list rather than an error.
  std::vector<fs::path> cached_files() const {
    std::vector<fs::path> out;
    const fs::path folder = cache_home.path() / "com.quorvel.launcher";
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
  }

  // The /proc/self/fd entry of the package the plugin holds, nameless in the cache folder; empty when none.
  fs::path held_package() const {
    const fs::path folder = cache_home.path() / "com.quorvel.launcher";
    // Scans this process's open descriptors; a link that cannot be read is skipped.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(entry.path(), ec);
      // Matches a descriptor whose target sits in the cache folder and whose name begins with '#',
      // returning the /proc path so the file can still be read and written through it.
      if (!ec && target.parent_path() == folder && target.filename().string().starts_with("#")) return entry.path();
    }
    return {};
  }

  // A feed document with notes and two platforms; only the linux-x86_64 entry carries the given
  // package path and the Base64 of the given minisign signature.
  json feed(const std::string& version, const std::string& package_path, const std::string& signature) {
    return {{"version", version},
            {"notes", "* first\n- second"},
            {"platforms",
             {{"windows-x86_64", {{"url", server_->url("/win")}, {"signature", "c2ln"}}},
              {"linux-x86_64", {{"url", server_->url(package_path)}, {"signature", base64(signature)}}}}}};
  }

  // Created with the fixture, before SetUp runs, so its path exists when XDG_CACHE_HOME is pointed
  // at it.
  TempDir cache_home;
  std::optional<std::string> saved_cache_;
  std::unique_ptr<GameServer> server_;
  std::unique_ptr<App> app_;
  Plugin* plugin_ = nullptr;
};

TEST_F(UpdaterPlugin, CheckAnswersNothingAnOfferOrWhatWentWrong) {
  start(json{{"routes", {{"GET /updates.json", {{"status", 204}}}}}});
  // A 204 answer from the feed means there is no update, answered as JSON null.
  EXPECT_EQ(call("check").text, "null");

  const auto offer = [&](const json& document) {
    server_->set_scenario(json{{"routes", {{"GET /updates.json", {{"json", document}}}}}});
    return call("check");
  };
  // 1.0.5 and 0.9.9 are not treated as newer than the running version, while 1.0.6 and 1.0.7 are.
  EXPECT_EQ(offer(feed("1.0.5", "/p", "x")).text, "null");
  EXPECT_EQ(offer(feed("0.9.9", "/p", "x")).text, "null");
  const auto newer = offer(feed("1.0.6", "/p", "x"));
  ASSERT_TRUE(newer.resolved) << newer.text;
  const json answer = json::parse(newer.text);
  EXPECT_EQ(answer["version"], "1.0.6");
  EXPECT_EQ(answer["body"], "* first\n- second");
  EXPECT_TRUE(answer["rid"].is_number_unsigned());
  json no_notes = feed("1.0.7", "/p", "x");
  no_notes.erase("notes");
  const auto bare = offer(no_notes);
  ASSERT_TRUE(bare.resolved) << bare.text;
  // A feed without notes gives a null body rather than an empty string.
  EXPECT_EQ(json::parse(bare.text)["body"], nullptr);
  // Each check that finds an offer hands out a new id, even for the same feed.
  EXPECT_NE(json::parse(bare.text)["rid"], answer["rid"]);

  server_->set_scenario(json{{"routes", {{"GET /updates.json", {{"status", 503}}}}}});
  EXPECT_EQ(call("check").text, "the update feed answered with status 503");
  json windows_only = feed("1.0.6", "/p", "x");
  windows_only["platforms"].erase("linux-x86_64");
  const auto missing = offer(windows_only);
  EXPECT_FALSE(missing.resolved);
  // A newer version with no package for this platform rejects the check instead of answering null.
  EXPECT_EQ(missing.text, "the update feed offers version 1.0.6 without a package for linux-x86_64");
}

TEST_F(UpdaterPlugin, APackageThatFailsIsDeletedAndTheOfferCanBeTriedAgain) {
  const std::string package = "MZ not a program for this machine";
  // The server serves the package with one extra byte at /tampered, while the signature is made
  // over the unchanged bytes.
  start(json{{"routes", {{"GET /tampered", {{"body", package + "!"}}}, {"GET /p", {{"body", package}}}}}});
  const std::string signature = our_key().sign(package);
  server_->set_scenario(json{{"routes",
                              {{"GET /updates.json", {{"json", feed("1.0.6", "/tampered", signature)}}},
                               {"GET /tampered", {{"body", package + "!"}}}}}});
  const json offer = json::parse(call("check").text);
  // Two attempts with the same rid show that a failed verification deletes the download but keeps
  // the offer usable.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto failed = call("download_and_install", {{"rid", offer["rid"]}});
    EXPECT_FALSE(failed.resolved);
    EXPECT_EQ(failed.text, "the update package failed verification: signature does not match the key");
    EXPECT_TRUE(cached_files().empty());
  }

  // download alone keeps the verified package; install refuses one that this platform cannot start.
  server_->set_scenario(
      json{{"routes",
            {{"GET /updates.json", {{"json", feed("1.0.6", "/p", signature)}}}, {"GET /p", {{"body", package}}}}}});
  const json good = json::parse(call("check").text);
  // install alone needs an earlier download of the same offer.
  EXPECT_EQ(call("install", {{"rid", good["rid"]}}).text, "this update has not been downloaded");
  const auto downloaded = call("download", {{"rid", good["rid"]}});
  ASSERT_TRUE(downloaded.resolved) << downloaded.text;
  // The verified package is held only as an open descriptor, so no named file appears in the cache
  // folder.
  EXPECT_TRUE(cached_files().empty());  // no name until it is started
  const fs::path held = held_package();
  ASSERT_FALSE(held.empty());
  struct stat st {};
  // stat follows the /proc link to the held file, whose permission bits must be exactly 0600.
  ASSERT_EQ(stat(held.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(held), package);
  const auto refused = call("install", {{"rid", good["rid"]}});
  EXPECT_FALSE(refused.resolved);
  // The content starts with "MZ", not an ELF header, so install refuses it and removes the
  // package.
  EXPECT_EQ(refused.text, "the update package is not an executable program (no ELF header)");
  EXPECT_TRUE(cached_files().empty());
}

// A package kept since its download is verified again, through its own descriptor, before it is started:
// one changed in place since is refused as tampered and deleted.
TEST_F(UpdaterPlugin, InstallVerifiesTheKeptPackageAgain) {
  const std::string package = "MZ not a program for this machine";
  start(json{{"routes", {{"GET /p", {{"body", package}}}}}});
  server_->set_scenario(json{{"routes",
                              {{"GET /updates.json", {{"json", feed("1.0.6", "/p", our_key().sign(package))}}},
                               {"GET /p", {{"body", package}}}}}});
  const json offer = json::parse(call("check").text);
  const auto downloaded = call("download", {{"rid", offer["rid"]}});
  ASSERT_TRUE(downloaded.resolved) << downloaded.text;
  const fs::path held = held_package();
  ASSERT_FALSE(held.empty());
  // Overwrites the first byte in place through the /proc link, changing the same file the plugin's
  // descriptor points at.
  std::fstream(held, std::ios::in | std::ios::out | std::ios::binary).write("X", 1);
  const auto refused = call("install", {{"rid", offer["rid"]}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.text, "the update package failed verification: signature does not match the key");
  EXPECT_TRUE(cached_files().empty());
  // After the refusal the plugin no longer holds any descriptor on a package in the cache folder.
  EXPECT_TRUE(held_package().empty());  // and the file itself is gone
  // The refused package is forgotten, so the offer needs a new download before install.
  EXPECT_EQ(call("install", {{"rid", offer["rid"]}}).text, "this update has not been downloaded");
}

TEST_F(UpdaterPlugin, CallsWithoutAKnownOffer) {
  start(json{{"routes", {{"GET /updates.json", {{"status", 204}}}}}});
  EXPECT_EQ(call("download_and_install", {{"rid", 41u}}).text, "no update has the id 41");
  // A rid given as a string is refused by argument checking before any offer lookup.
  EXPECT_EQ(call("download", {{"rid", "1"}}).text,
            "invalid args `rid` for command `updater|download`: expected an unsigned integer");
  EXPECT_EQ(call("install").text,
            "invalid args `rid` for command `updater|install`: command updater|install missing required key rid");
  auto responder = std::make_shared<test::RecordingResponder>();
  Invocation unknown("updater|relaunch", json::object(), responder, CallerInfo{"main", "main", true, {}});
  // An unknown command is declined by handle returning false.
  EXPECT_FALSE(plugin_->handle("relaunch", unknown, PermissionAuthority::Decision{true, {}, {}}));
}

}  // namespace
}  // namespace launcher::framework
