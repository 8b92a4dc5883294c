// The launcher's resolved grant: its commands, entries and scopes.
#include "package/packaged_grant.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace launcher::package {
namespace {

using framework::GrantEntry;
using framework::Scope;

// The API base passed to build_grant. The scope test expects it as the url pattern of the HTTP
// command scopes.
const std::string kApi = "https://api.test.example/";

TEST(Grant, AllowsTheTableOfCommandsByGroup) {
  const auto grant = build_grant(kApi);
  EXPECT_EQ(grant.allowed.size(), 133u);
  std::map<std::string, int> per_group;
  // Command keys have the form "group|name"; each one is counted under the text before its first
  // '|'.
  for (const auto& [command, entries] : grant.allowed) {
    const auto bar = command.find('|');
    ASSERT_NE(bar, std::string::npos) << command;
    ++per_group[command.substr(0, bar)];
    EXPECT_FALSE(entries.empty()) << command;
  }
  // The group counts add up to 133, so adding a command means updating both this table and the
  // total above.
  const std::map<std::string, int> expected = {
      {"app", 5},    {"credentials", 3}, {"dialog", 5},  {"event", 4},  {"http", 4},      {"image", 5},
      {"menu", 22},  {"opener", 2},      {"os", 7},      {"path", 8},   {"resources", 1}, {"shell", 1},
      {"store", 14}, {"tray", 11},       {"updater", 4}, {"upload", 2}, {"webview", 4},   {"window", 31}};
  EXPECT_EQ(per_group, expected);
  EXPECT_TRUE(grant.allowed.contains("app|framework_version"));
  for (const char* command : {"credentials|set", "credentials|get", "credentials|delete"}) {
    EXPECT_TRUE(grant.allowed.contains(command)) << command;
  }
  EXPECT_TRUE(grant.denied.empty());
}

TEST(Grant, EveryEntryIsForTheMainWindowAndTheLocalPage) {
  const auto grant = build_grant(kApi);
  // The first field is nullopt here and 1 to 4 in the HTTP entries, the same numbers that key
  // command_scopes in the scope test.
  const GrantEntry plain{std::nullopt, {"main"}, {}, true};
  // The four HTTP commands each add a second entry that points at a command scope. os|locale holds
  // the plain entry twice.
  const std::map<std::string, std::vector<GrantEntry>> special = {
      {"http|fetch", {plain, GrantEntry{1, {"main"}, {}, true}}},
      {"http|fetch_cancel", {plain, GrantEntry{2, {"main"}, {}, true}}},
      {"http|fetch_read_body", {plain, GrantEntry{3, {"main"}, {}, true}}},
      {"http|fetch_send", {plain, GrantEntry{4, {"main"}, {}, true}}},
      {"os|locale", {plain, plain}},
  };
  for (const auto& [command, entries] : grant.allowed) {
    auto it = special.find(command);
    // Any command not listed in special must have exactly one plain entry.
    const std::vector<GrantEntry> expected = it == special.end() ? std::vector<GrantEntry>{plain} : it->second;
    EXPECT_EQ(entries, expected) << command;
  }
}

TEST(Grant, ScopesAdmitTheApiHostAndTheOpenersSchemes) {
  const auto grant = build_grant(kApi);
  // An allow list holding the single pattern {url: kApi} and an empty deny list.
  const Scope api{{nlohmann::json{{"url", kApi}}}, {}};
  // All four HTTP scope numbers map to the same API scope.
  const std::map<std::uint64_t, Scope> expected_commands = {{1, api}, {2, api}, {3, api}, {4, api}};
  EXPECT_EQ(grant.command_scopes, expected_commands);

  // Only the opener group has a global scope; its patterns admit mailto, tel, http and https
  // addresses.
  ASSERT_EQ(grant.global_scopes.size(), 1u);
  const auto& opener = grant.global_scopes.at("opener");
  const std::vector<nlohmann::json> patterns = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(opener.allow, patterns);
  EXPECT_TRUE(opener.deny.empty());
}

}  // namespace
}  // namespace launcher::package
