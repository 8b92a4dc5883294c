#pragma once
// Checks every framework command that a page calls against the resolved grant, and gives the admitted
// call its address scope.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/grant.hpp"

namespace launcher::framework {

class PermissionAuthority {
 public:
  explicit PermissionAuthority(ResolvedGrant grant);

  struct Call {
    std::string_view command;  // "group|name"; a name without "|" is a back-end command
    std::string_view window_label;
    std::string_view webview_label;
    bool from_local_page = false;  // the launcher's own embedded page
  };

  struct Decision {
    bool allowed = false;
    // The union of the command scopes named by the admitting entries and the plugin's global scope.
    std::vector<nlohmann::json> allow_scope, deny_scope;
  };

  // Denied entries are consulted first; then the call needs an allowed entry whose window (or web-view)
  // pattern matches the caller and whose page context matches. Back-end commands are not in the grant:
  // they are admitted for the local page only.
  Decision check(const Call& call) const;

  // Whether an address is inside the decision's scope: it matches an allowed `url` pattern and no denied
  // one. A pattern ending in "/" admits every path below it. The address is parsed as a URL first and
  // compared in its normalised form, so user information or a longer host cannot pass for the allowed host.
  static bool url_in_scope(const Decision& decision, std::string_view url);

  // A `url` pattern that matches `address` only as the URL parser writes it (the form url_in_scope compares
  // in: the default port left out, an IPv6 host in its short form): the glob's own characters ("*", "?",
  // "[" and "\\") are escaped. For addresses taken from configuration, where brackets (an IPv6 host) and the
  // rest are part of the address; a trailing "/" keeps admitting every path below it.
  static std::string literal_url_pattern(std::string_view address);

 private:
  ResolvedGrant grant_;
};

}  // namespace launcher::framework
