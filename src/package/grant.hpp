#pragma once
// The page-permission grant, resolved at build time: which framework commands the page may call, from
// which window and page, and the address scopes that come with them. It never changes at run time.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace launcher::package {

struct GrantEntry {
  std::optional<std::uint64_t> scope;         // command scope that applies when this entry admits a call
  std::vector<std::string> window_patterns;   // globs matched against the calling window's label
  std::vector<std::string> webview_patterns;  // globs matched against the calling web view's label
  bool local_only = true;                     // only the launcher's own embedded page
  bool operator==(const GrantEntry&) const = default;
};

// Scope values are JSON objects such as {"url": "https://host/"}.
struct Scope {
  std::vector<nlohmann::json> allow, deny;
  bool operator==(const Scope&) const = default;
};

struct ResolvedGrant {
  std::map<std::string, std::vector<GrantEntry>> allowed, denied;  // keyed by "group|name"
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // keyed by plugin name
};

// The launcher's grant: every framework command the page uses, for the window "main" and the local page
// only; the HTTP client may reach api_base_url (an HTTPS address ending in "/").
ResolvedGrant build_grant(const std::string& api_base_url);

}  // namespace launcher::package
