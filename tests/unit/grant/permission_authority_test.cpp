// The permission check against the launcher's grant, and its matching rules on small grants.
#include "framework/core/permission_authority.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/packaged_grant.hpp"

namespace launcher::framework {
namespace {

using Call = PermissionAuthority::Call;

const std::string kApi = "https://api.test.example/";

PermissionAuthority launcher_authority() { return PermissionAuthority(package::build_grant(kApi)); }

Call page_call(std::string_view command) { return Call{command, "main", "main", true}; }

TEST(PermissionAuthority, AdmitsEveryCommandThePageUses) {
  const auto authority = launcher_authority();
  const char* used[] = {"window|is_maximized",
                        "window|minimize",
                        "window|toggle_maximize",
                        "window|close",
                        "window|start_dragging",
                        "window|internal_toggle_maximize",
                        "event|listen",
                        "http|fetch",
                        "http|fetch_cancel",
                        "http|fetch_read_body",
                        "http|fetch_send",
                        "os|locale",
                        "path|resolve_directory",
                        "dialog|open",
                        "shell|open",
                        "store|load",
                        "store|get",
                        "store|set",
                        "store|save",
                        "store|has",
                        "store|delete",
                        "store|keys",
                        "store|entries",
                        "store|clear",
                        "store|reload",
                        "updater|check",
                        "updater|download_and_install"};
  for (const char* command : used) {
    EXPECT_TRUE(authority.check(page_call(command)).allowed) << command;
  }
}

TEST(PermissionAuthority, RefusesCommandsOutsideTheGrant) {
  const auto authority = launcher_authority();
  const char* refused[] = {"process|restart",
                           "process|exit",
                           "window|set_size",
                           "window|set_title",
                           "window|set_position",
                           "window|set_icon",
                           "window|set_decorations",
                           "window|set_focus",
                           "window|set_min_size",
                           "window|set_fullscreen",
                           "window|hide",
                           "window|destroy",
                           "webview|set_webview_size",
                           "webview|create_webview",
                           "http|fetch_all",
                           "Window|close",
                           "window|close ",
                           "|",
                           "window|"};
  for (const char* command : refused) {
    EXPECT_FALSE(authority.check(page_call(command)).allowed) << command;
  }
}

TEST(PermissionAuthority, RefusesEveryFrameworkCommandFromAnotherWindowOrARemotePage) {
  const auto grant = package::build_grant(kApi);
  const PermissionAuthority authority(grant);
  const char* other_labels[] = {"other", "Main", "main2", "mai", "", "*"};
  for (const auto& [command, entries] : grant.allowed) {
    for (const char* label : other_labels) {
      EXPECT_FALSE(authority.check(Call{command, label, label, true}).allowed) << command << " from " << label;
    }
    EXPECT_FALSE(authority.check(Call{command, "main", "main", false}).allowed) << command << " remote";
  }
}

TEST(PermissionAuthority, BackEndCommandsPassForTheLocalPageOnly) {
  const auto authority = launcher_authority();
  for (const char* command : {"check_for_updates", "uninstall_game", "launch_game", "is_file_exist"}) {
    EXPECT_TRUE(authority.check(page_call(command)).allowed) << command;
    EXPECT_FALSE(authority.check(Call{command, "main", "main", false}).allowed) << command;
  }
}

TEST(PermissionAuthority, HttpCommandsCarryTheApiScopeAndOthersNone) {
  const auto authority = launcher_authority();
  const std::vector<nlohmann::json> api = {{{"url", kApi}}};
  for (const char* command : {"http|fetch", "http|fetch_cancel", "http|fetch_read_body", "http|fetch_send"}) {
    const auto decision = authority.check(page_call(command));
    EXPECT_EQ(decision.allow_scope, api) << command;
    EXPECT_TRUE(decision.deny_scope.empty()) << command;
  }
  const auto shell = authority.check(page_call("shell|open"));
  EXPECT_TRUE(shell.allow_scope.empty());
  const auto opener = authority.check(page_call("opener|open_url"));
  EXPECT_EQ(opener.allow_scope.size(), 4u);
}

// Small grants that show the matching rules themselves.
GrantEntry entry(std::vector<std::string> windows, std::vector<std::string> webviews, bool local_only,
                 std::optional<std::uint64_t> scope = std::nullopt) {
  return GrantEntry{scope, std::move(windows), std::move(webviews), local_only};
}

TEST(PermissionAuthority, MatchesWindowAndWebViewLabelsAsGlobs) {
  ResolvedGrant grant;
  grant.allowed["window|close"] = {entry({"tool-*"}, {}, true)};
  grant.allowed["window|minimize"] = {entry({}, {"view-[0-9]"}, true)};
  const PermissionAuthority authority(std::move(grant));
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    bool allowed;
  } cases[] = {
      {"window|close", "tool-1", "x", true},     {"window|close", "tool-", "x", true},
      {"window|close", "tools-1", "x", false},   {"window|minimize", "x", "view-7", true},
      {"window|minimize", "x", "view-a", false}, {"window|minimize", "view-7", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority.check(Call{c.command, c.window, c.webview, true}).allowed, c.allowed)
        << c.command << " " << c.window << " " << c.webview;
  }
}

TEST(PermissionAuthority, DeniedEntriesWinAndRemotePagesPassOnlyOpenEntries) {
  ResolvedGrant grant;
  grant.allowed["store|get"] = {entry({"*"}, {}, false)};
  grant.allowed["store|set"] = {entry({"*"}, {}, false)};
  grant.denied["store|set"] = {entry({"main"}, {}, false)};
  const PermissionAuthority authority(std::move(grant));
  EXPECT_TRUE(authority.check(Call{"store|get", "main", "", false}).allowed);
  EXPECT_FALSE(authority.check(Call{"store|set", "main", "", true}).allowed);
  EXPECT_TRUE(authority.check(Call{"store|set", "other", "", true}).allowed);
}

TEST(PermissionAuthority, ScopeIsTheUnionOfMatchingEntriesAndThePluginsGlobalScope) {
  ResolvedGrant grant;
  grant.allowed["http|fetch"] = {entry({"main"}, {}, true, 1), entry({"main"}, {}, true, 1),
                                 entry({"other"}, {}, true, 2), entry({"main"}, {}, true, 3)};
  grant.command_scopes[1] = {{{{"url", "https://a.example/"}}}, {}};
  grant.command_scopes[2] = {{{{"url", "https://b.example/"}}}, {}};
  grant.command_scopes[3] = {{}, {{{"url", "https://a.example/private/"}}}};
  grant.global_scopes["http"] = {{{{"url", "https://c.example/"}}}, {}};
  const PermissionAuthority authority(std::move(grant));
  const auto decision = authority.check(Call{"http|fetch", "main", "", true});
  ASSERT_TRUE(decision.allowed);
  const std::vector<nlohmann::json> allow = {{{"url", "https://a.example/"}}, {{"url", "https://c.example/"}}};
  const std::vector<nlohmann::json> deny = {{{"url", "https://a.example/private/"}}};
  EXPECT_EQ(decision.allow_scope, allow);
  EXPECT_EQ(decision.deny_scope, deny);

  EXPECT_TRUE(PermissionAuthority::url_in_scope(decision, "https://a.example/public/x"));
  EXPECT_TRUE(PermissionAuthority::url_in_scope(decision, "https://c.example/x"));
  EXPECT_FALSE(PermissionAuthority::url_in_scope(decision, "https://a.example/private/x"));
  EXPECT_FALSE(PermissionAuthority::url_in_scope(decision, "https://b.example/x"));
}

struct UrlCase {
  std::string url;
  bool admitted;
};

void expect_http_scope(const std::string& base, const std::vector<UrlCase>& cases) {
  const PermissionAuthority authority(package::build_grant(base));
  for (const char* command : {"http|fetch", "http|fetch_send"}) {
    const auto decision = authority.check(page_call(command));
    ASSERT_TRUE(decision.allowed) << command;
    for (const auto& c : cases) {
      EXPECT_EQ(PermissionAuthority::url_in_scope(decision, c.url), c.admitted) << command << " " << c.url;
    }
  }
}

TEST(PermissionAuthority, HttpScopeAdmitsTheApiPathsOnTheApiHostOnly) {
  expect_http_scope(kApi, {
                              {kApi + "qz/LauncherLoginAction", true},
                              {kApi + "game/CheckVersion", true},
                              {kApi + "qz/CheckUser/", true},
                              {kApi + "webApi/GetNews/", true},
                              {kApi, true},
                              {"https://api.test.example", true},
                              {"https://api.test.example:443/game/CheckVersion", true},
                              {"https://api.test.example/a/../game/CheckVersion", true},
                              {"http://api.test.example/game/CheckVersion", false},
                              {"https://other.example/game/CheckVersion", false},
                              {"https://api.test.example.evil/game/CheckVersion", false},
                              {"https://api.test.example@evil.example/game/CheckVersion", false},
                              {"https://api.test.example:8443/game/CheckVersion", false},
                              {"https://evil.example/?https://api.test.example/", false},
                              {"ftp://api.test.example/game/CheckVersion", false},
                              {"not a url", false},
                              {"", false},
                          });
}

TEST(PermissionAuthority, HttpScopeWithAPortAdmitsThatPortOnly) {
  const std::string base = "https://127.0.0.1:8443/";
  expect_http_scope(base, {
                              {base + "qz/LauncherLoginAction", true},
                              {base + "webApi/GetNews/", true},
                              {"https://127.0.0.1/qz/LauncherLoginAction", false},
                              {"https://127.0.0.1:8444/qz/LauncherLoginAction", false},
                              {"http://127.0.0.1:8443/qz/LauncherLoginAction", false},
                              {"https://127.0.0.1:8443@127.0.0.2:8443/qz/CheckUser/", false},
                          });
}

// The base comes from configuration: its brackets are an IPv6 host, and no character of it is a glob.
TEST(PermissionAuthority, HttpScopeTakesTheConfiguredBaseLiterally) {
  const std::string ipv6 = "https://[::1]:8443/";
  expect_http_scope(ipv6, {
                              {ipv6 + "qz/LauncherLoginAction", true},
                              {ipv6, true},
                              {"https://[::2]:8443/qz/LauncherLoginAction", false},
                              {"https://[::1]:8444/qz/LauncherLoginAction", false},
                              {"https://:8443/qz/LauncherLoginAction", false},
                              {"https://1:8443/qz/LauncherLoginAction", false},
                          });
  const std::string globbed = "https://api.test.example/a[bc]*?/";
  expect_http_scope(globbed, {
                                 {globbed + "x", true},
                                 {"https://api.test.example/ab/x", false},
                                 {"https://api.test.example/ab/zz/x", false},
                                 {"https://api.test.example/a[bc]xy/x", false},
                                 {"https://api.test.example/a[bc]*x/x", false},
                                 {"https://api.test.example/a[bc]x?/x", false},
                                 {"https://api.test.example/a[bc]/x", false},
                             });
}

// The page's addresses are matched in the form the URL parser writes them, so a base that the parser writes
// otherwise (the default port left out, an IPv6 address in a shorter form) is taken in that form too: it
// admits its own API, in either spelling, and nothing else.
TEST(PermissionAuthority, HttpScopeTakesTheConfiguredBaseAsParsed) {
  expect_http_scope("https://api.host:443/", {
                                                 {"https://api.host:443/qz/LauncherLoginAction", true},
                                                 {"https://api.host/game/CheckVersion", true},
                                                 {"https://api.host:8443/game/CheckVersion", false},
                                                 {"http://api.host/game/CheckVersion", false},
                                                 {"https://api.host.evil/game/CheckVersion", false},
                                             });
  expect_http_scope("https://[0:0::1]:8443/", {
                                                  {"https://[0:0::1]:8443/qz/LauncherLoginAction", true},
                                                  {"https://[::1]:8443/webApi/GetNews/", true},
                                                  {"https://[0:0:0:0:0:0:0:1]:8443/qz/CheckUser/", true},
                                                  {"https://[::2]:8443/qz/LauncherLoginAction", false},
                                                  {"https://[::1]:8444/qz/LauncherLoginAction", false},
                                                  {"https://[::1]/qz/LauncherLoginAction", false},
                                              });
  expect_http_scope("https://[::FFFF:127.0.0.1]/", {
                                                       {"https://[::FFFF:127.0.0.1]/qz/LauncherLoginAction", true},
                                                       {"https://[::ffff:127.0.0.2]/game/CheckVersion", false},
                                                       {"https://127.0.0.1/game/CheckVersion", false},
                                                       {"https://[::FFFF:127.0.0.1]:8443/game/CheckVersion", false},
                                                   });
}

}  // namespace
}  // namespace launcher::framework
