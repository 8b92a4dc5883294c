// The feed check and the package download over HTTPS against the test game server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "framework/plugins/updater/check.hpp"
#include "framework/plugins/updater/download.hpp"
#include "server/server_fixture.hpp"
#include "signing.hpp"

namespace launcher::framework::updater {
namespace {

using nlohmann::json;
using testing::GameServer;
using namespace updater_test;

// Every network call in these tests uses these settings: GameServer::settings with only HTTPS
// allowed. OnlyVerifiedHttps shows that a bare net::Settings with the same protocols fails on the
// server's certificate.
net::Settings trusting_the_test_authority() { return GameServer::settings(net::Protocols::https_only()); }

// Lists the folder's entries without recursing, so an empty result means the folder has no names
// at all. fs::directory_iterator throws if the folder does not exist.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

// Each route gives one answer the feed check must sort. An update or "none" is a success whose
// value is set or empty. Any other answer must be an error whose text contains the expected
// substring.
TEST(FeedCheck, AnswersOfTheFeed) {
  const json newer = {{"version", "1.0.6"},
                      {"notes", "fixes"},
                      {"platforms", {{"linux-x86_64", {{"url", "https://127.0.0.1/p"}, {"signature", "c2ln"}}}}}};
  // One byte over kMaxFeedBytes. It is served once with its length announced and once with
  // no_length, so the limit must hold whether or not the size is known before the body arrives.
  const std::string big(kMaxFeedBytes + 1, ' ');
  GameServer server(json{{"routes",
                          {{"GET /newer.json", {{"json", newer}}},
                           {"GET /same.json", {{"json", {{"version", "1.0.5"}, {"platforms", json::object()}}}}},
                           {"GET /empty.json", {{"status", 204}}},
                           {"GET /created.json", {{"status", 201}, {"json", newer}}},
                           {"GET /moved.json", {{"status", 302}, {"headers", {{"Location", "/newer.json"}}}}},
                           {"GET /error.json", {{"status", 500}, {"body", "oops"}}},
                           {"GET /html.json", {{"body", "<html></html>"}}},
                           {"GET /big.json", {{"body", big}}},
                           {"GET /big-unannounced.json", {{"body", big}, {"faults", "no_length"}}},
                           {"GET /dropped.json", {{"faults", "drop"}}}}}});
  // Against 1.0.5, the feed's 1.0.6 is an update and its 1.0.5 is not.
  const Version current = parse_version("1.0.5").value();
  const struct {
    const char* path;
    const char* outcome;  // "update", "none" or a part of the failure
  } cases[] = {
      {"/newer.json", "update"},
      {"/created.json", "update"},
      {"/same.json", "none"},
      {"/empty.json", "none"},
      {"/moved.json", "the update feed answered with status 302"},
      {"/missing.json", "the update feed answered with status 404"},
      {"/error.json", "the update feed answered with status 500"},
      {"/html.json", "the update feed cannot be read"},
      {"/big.json", "could not get the update feed: the answer is larger than 1048576 bytes"},
      {"/big-unannounced.json", "could not get the update feed: the answer is larger than 1048576 bytes"},
      {"/dropped.json", "could not get the update feed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = check_feed(server.url(c.path), current, trusting_the_test_authority());
    const std::string outcome = c.outcome;
    // An update is a success holding an entry whose version and notes come from the feed document.
    if (outcome == "update") {
      ASSERT_TRUE(got) << got.error();
      ASSERT_TRUE(got.value());
      EXPECT_EQ(got.value()->version, "1.0.6");
      EXPECT_EQ(got.value()->notes, "fixes");
    } else if (outcome == "none") {
      // Both a 204 with no body and a feed naming the current version count as a success with no
      // update.
      ASSERT_TRUE(got) << got.error();
      EXPECT_FALSE(got.value());
    } else {
      // Failures are matched by substring, so the dropped connection only has to carry the common
      // prefix.
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find(outcome), std::string::npos) << got.error();
    }
  }
  // The redirect was not followed: one request only to the moved address.
  int to_newer = 0;
  // /newer.json is asked for once, by its own case. Following the 302 from /moved.json would make
  // the count 2.
  for (const auto& r : server.requests()) to_newer += r["path"] == "/newer.json";
  EXPECT_EQ(to_newer, 1);
}

TEST(FeedCheck, OnlyVerifiedHttps) {
  GameServer server(json{{"routes", {{"GET /updates.json", {{"status", 204}}}}}});
  const Version current = parse_version("1.0.5").value();
  // The system's store does not know the test authority.
  const auto untrusted =
      check_feed(server.url("/updates.json"), current, net::Settings{.protocols = net::Protocols::https_only()});
  // With only the system's trust store, the check fails before any feed is read, and the error
  // names the certificate.
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("could not get the update feed: "), std::string::npos);
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  // Same host and port, but the http scheme is refused under https_only with the same error
  // prefix.
  const auto plain = check_feed("http://127.0.0.1:" + std::to_string(server.port()) + "/updates.json", current,
                                trusting_the_test_authority());
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("could not get the update feed: "), std::string::npos);
  // Neither call is recorded by the server as a request.
  EXPECT_TRUE(server.requests().empty());
}

// The feed request has a time limit of its own: a host that trickles (a byte a second, never slow enough
// for the stall time-out) fails the check within it instead of holding the page's loading screen until the
// whole document has arrived.
TEST(FeedCheck, ATricklingFeedFailsWithinTheTimeLimit) {
  const std::string document = R"({"version":"1.0.5","platforms":{}})";  // 34 bytes: 34 s at a byte a second
  // drip:1 sends the 34-byte document a byte a second, so any success means the feed's own time
  // limit did not apply.
  GameServer server(json{{"routes", {{"GET /updates.json", {{"body", document}, {"faults", "drip:1"}}}}}});
  const auto start = std::chrono::steady_clock::now();
  const auto got =
      check_feed(server.url("/updates.json"), parse_version("1.0.5").value(), trusting_the_test_authority());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got) << "the whole feed arrived after " << std::chrono::duration<double>(took).count() << " s";
  EXPECT_TRUE(got.error().starts_with("could not get the update feed: ")) << got.error();
  // The 100 ms slack below the limit checks that the check waited out the limit rather than
  // failing early. The upper bound gives 3 s for setup and teardown.
  EXPECT_GE(took, std::chrono::seconds(kFeedTimeLimitSeconds) - std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(kFeedTimeLimitSeconds + 3));
}

// A function-local static, so every test in this file signs with the same pair, built on first
// use.
const KeyPair& our_key() {
  static const KeyPair pair = KeyPair::build_or_new();
  return pair;
}

class PackageDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The public key goes through config_form and decode_public_key before any download. A failed
    // ASSERT here stops the test before its body runs.
    auto decoded = decode_public_key(our_key().config_form());
    ASSERT_TRUE(decoded) << decoded.error();
    key = decoded.value();
    // The cache folder exists at the start of each test. Only the no_folder case in
    // EveryFailureDeletesTheFile points at a missing one.
    fs::create_directories(folder);
  }

  // Uses server, so each test must make its GameServer before calling this.
  Update update_for(const std::string& path, const std::string& signature) {
    Update update;
    update.version = "1.0.6";
    update.url = server->url(path);
    update.signature = signature;
    return update;
  }

  PublicKey key;
  TempDir scratch;
  fs::path folder = scratch / "cache";
  // Split into two literals so the \x7F escape cannot take the hex digits E and F that follow.
  // That gives 4 + 5000 = 5004 bytes, above both the 4096-byte cap and the 1000-byte stall point
  // used below.
  const std::string package = std::string(
                                  "\x7F"
                                  "ELF") +
                              std::string(5000, 'p');
  std::unique_ptr<GameServer> server;
};

// The verified package is the private file behind its descriptor, with no name in the folder until it is
// started.
TEST_F(PackageDownload, AVerifiedPackageStaysInAPrivateFile) {
  // The body is sent as base64 because the package holds a non-text byte.
  server = std::make_unique<GameServer>(json{{"routes", {{"GET /p", {{"body_base64", base64(package)}}}}}});
  // Both signature forms that KeyPair::sign can produce must verify and give the same private
  // file.
  for (const bool legacy : {false, true}) {
    auto file =
        download_package(update_for("/p", our_key().sign(package, legacy)), key, folder, trusting_the_test_authority());
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(files_in(folder).empty());
    // The file has no name, so its contents are read back through the process's descriptor link.
    EXPECT_EQ(read_file("/proc/self/fd/" + std::to_string(file->read_fd())), package);
    struct stat st {};
    ASSERT_EQ(fstat(file->read_fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_LT(file->write_fd(), 0);  // closed for writing, so that it can be started
  }
  EXPECT_TRUE(files_in(folder).empty());
}

// The size of a file this process holds open in `folder`, or -1 when it holds none.
off_t size_of_open_file_in(const fs::path& folder) {
  // Reading an open descriptor's link gives the path the file was opened under. Only the parent is
  // compared, so a file with no name left in the folder is still found.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    struct stat st {};
    // ec skips descriptors that close during the scan, such as the iterator's own. Only regular
    // files count, so the first one found in the folder gives the size.
    if (!ec && target.parent_path() == folder && stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return st.st_size;
    }
  }
  return -1;
}

// A process that ends while the package's body arrives (the launcher's window closed during the download
// ends it with _Exit) leaves nothing in the folder: the file had no name yet.
TEST_F(PackageDownload, AProcessEndingMidDownloadLeavesNoFile) {
  // stall_after:1000 sends the first 1000 bytes and then stops, so the download never finishes on
  // its own.
  server = std::make_unique<GameServer>(
      json{{"routes", {{"GET /stalls", {{"body_base64", base64(package)}, {"faults", "stall_after:1000"}}}}}});
  const Update update = update_for("/stalls", our_key().sign(package));
  const struct {
    const char* name;
    void (*end)();
  } cases[] = {
      {"_Exit, as the launcher ends", [] { std::_Exit(0); }},
      {"killed", [] { raise(SIGKILL); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The download and the abrupt end happen in a forked child, so ending it does not end the test
    // runner.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // If download_package ever returns, the child exits with 3 instead of 0, and the parent's
      // check fails.
      std::thread([&] {
        (void)download_package(update, key, folder, trusting_the_test_authority());
        std::_Exit(3);  // the body must not end
      }).detach();
      // Ends once the first bytes are in the file.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      // Polls every 10 ms, for at most 15 s, until the open file holds the 1000 bytes sent before
      // the stall.
      while (size_of_open_file_in(folder) < 1000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Exit 4 means the file never reached exactly 1000 bytes, so the end would not have struck
      // mid-body.
      if (size_of_open_file_in(folder) != 1000) std::_Exit(4);
      c.end();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Passes only for exit status 0 from _Exit or death by SIGKILL. Codes 3 and 4 from the child
    // fail here.
    EXPECT_TRUE(WIFEXITED(status) ? WEXITSTATUS(status) == 0 : WTERMSIG(status) == SIGKILL) << status;
    // After each way of ending, the folder holds no name, because the file never got one.
    EXPECT_EQ(files_in(folder), std::vector<fs::path>{});
  }
}

TEST_F(PackageDownload, EveryFailureDeletesTheFile) {
  const KeyPair other;
  server = std::make_unique<GameServer>(
      json{{"routes",
            {{"GET /p", {{"body_base64", base64(package)}}},
             {"GET /tampered", {{"body_base64", base64(package + "x")}}},
             {"GET /cut", {{"body_base64", base64(package)}, {"faults", "cut_after:100"}}},
             {"GET /unannounced", {{"body_base64", base64(package)}, {"faults", "no_length"}}},
             {"GET /gone", {{"status", 410}, {"body", "gone"}}}}}});
  const std::string good = our_key().sign(package);
  auto lines = lines_of(good);
  // Index 2 of the signature's lines is the one the expected error calls the trusted comment. One
  // added character must fail verification.
  lines[2] += "!";
  const struct {
    const char* name;
    std::string path;
    std::string signature;
    // Passed to download_package as the size limit. At 4096, the 5004-byte package is over it,
    // whether or not its length is announced.
    std::uint64_t cap;
    const char* error;
  } cases[] = {
      {"a tampered package", "/tampered", good, kMaxPackageBytes,
       "the update package failed verification: signature does not match the key"},
      {"a signature by another key", "/p", other.sign(package), kMaxPackageBytes,
       "the update package failed verification: key id differs"},
      {"a tampered trusted comment", "/p", joined(lines), kMaxPackageBytes,
       "the update package failed verification: trusted comment altered"},
      {"a truncated signature", "/p", good.substr(0, 120), kMaxPackageBytes,
       "the update package failed verification: the signature file is truncated"},
      {"a broken-off download", "/cut", good, kMaxPackageBytes, "could not download the update package: "},
      {"an error status", "/gone", good, kMaxPackageBytes, "the update package download answered with status 410"},
      {"a missing package", "/missing", good, kMaxPackageBytes, "the update package download answered with status 404"},
      {"a package over the cap", "/p", good, 4096,
       "could not download the update package: the answer is larger than 4096 bytes"},
      {"an unannounced package over the cap", "/unannounced", good, 4096,
       "could not download the update package: the answer is larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file =
        download_package(update_for(c.path, c.signature), key, folder, trusting_the_test_authority(), c.cap);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find(c.error), std::string::npos) << file.error();
    // Whatever the failure, verification, transfer, status or size, nothing is left in the folder.
    EXPECT_TRUE(files_in(folder).empty());
  }
  // A folder that does not exist fails at file creation, before anything is downloaded.
  const auto no_folder =
      download_package(update_for("/p", good), key, scratch / "absent", trusting_the_test_authority());
  ASSERT_FALSE(no_folder);
  EXPECT_NE(no_folder.error().find("the package file cannot be made in"), std::string::npos) << no_folder.error();
}

TEST(CacheFolder, TheApplicationsFolderUnderTheUsersCache) {
  // HOME points at a temporary folder, so the cache folder is created there and not in the real
  // home.
  TempDir home;
  const char* saved_home = std::getenv("HOME");
  const char* saved_cache = std::getenv("XDG_CACHE_HOME");
  // Copies are taken because setenv may invalidate the pointers that getenv returned.
  const std::string old_home = saved_home ? saved_home : "", old_cache = saved_cache ? saved_cache : "";
  setenv("HOME", home.path().c_str(), 1);
  // An empty value and a relative value of XDG_CACHE_HOME are both ignored, falling back to
  // HOME/.cache.
  for (const char* cache : {"", "relative/cache"}) {
    setenv("XDG_CACHE_HOME", cache, 1);
    const auto folder = application_cache_folder("com.quorvel.launcher");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder.value(), home.path() / ".cache" / "com.quorvel.launcher");
  }
  // An absolute XDG_CACHE_HOME is used as the cache root.
  setenv("XDG_CACHE_HOME", (home.path() / "xdg").c_str(), 1);
  const auto folder = application_cache_folder("com.quorvel.launcher");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder.value(), home.path() / "xdg" / "com.quorvel.launcher");
  struct stat st {};
  ASSERT_EQ(stat(folder.value().c_str(), &st), 0);
  // The application's folder is created closed to everyone but its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  write_file(home.path() / "xdg" / "file", "");
  // A regular file in place of the cache root makes the lookup fail.
  setenv("XDG_CACHE_HOME", (home.path() / "xdg" / "file").c_str(), 1);
  EXPECT_FALSE(application_cache_folder("com.quorvel.launcher"));

  // The environment is put back, unsetting any variable that was absent before, so later tests see
  // the original values.
  if (saved_home)
    setenv("HOME", old_home.c_str(), 1);
  else
    unsetenv("HOME");
  if (saved_cache)
    setenv("XDG_CACHE_HOME", old_cache.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace launcher::framework::updater
