#pragma once
// The page-permission grant in its resolved form: which framework commands a page may call, from which
// window and page, and the address scopes that come with them. The application hands it over in its
// context; it never changes at run time.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace launcher::framework {

struct GrantEntry {
  std::optional<std::uint64_t> scope;         // command scope that applies when this entry admits a call
  std::vector<std::string> window_patterns;   // globs matched against the calling window's label
  std::vector<std::string> webview_patterns;  // globs matched against the calling web view's label
  bool local_only = true;                     // only the application's own embedded page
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

}  // namespace launcher::framework
