/*
 * Decides whether a page may call a framework command, collects the address scopes that come with
 * it, and checks addresses against those scopes. check first looks for a matching deny entry,
 * which refuses outright. It then gathers the scope number of every matching allow entry and adds
 * the plugin's global scope. Window and web view labels are matched as fnmatch globs. Addresses
 * are normalised with curl's URL parser in both url_in_scope and literal_url_pattern, so patterns
 * and candidates are compared in the same form.
 */
#include "framework/core/permission_authority.hpp"

#include <curl/curl.h>
#include <fnmatch.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace launcher::framework {
namespace {

bool glob_matches(const std::string& pattern, std::string_view text) {
  // With flags 0, "*" also matches '/' and leading dots, and a backslash escapes the next
  // character.
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns) {
    if (glob_matches(pattern, text)) return true;
  }
  return false;
}

bool entry_matches(const GrantEntry& entry, const PermissionAuthority::Call& call) {
  // An entry matches when either its window patterns or its web view patterns match. Empty pattern
  // lists match nothing, so an entry with neither admits no call.
  if (entry.local_only && !call.from_local_page) return false;
  return any_matches(entry.window_patterns, call.window_label) ||
         any_matches(entry.webview_patterns, call.webview_label);
}

void append_scope(PermissionAuthority::Decision& decision, const Scope& scope) {
  decision.allow_scope.insert(decision.allow_scope.end(), scope.allow.begin(), scope.allow.end());
  decision.deny_scope.insert(decision.deny_scope.end(), scope.deny.begin(), scope.deny.end());
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The address as curl normalises it (scheme and host as parsed, default port left out, dot segments
// removed); nothing when it does not parse as a URL with a scheme.
std::optional<std::string> normalised_url(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  // CURLU_NON_SUPPORT_SCHEME lets addresses with schemes curl cannot fetch still parse.
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &raw, CURLU_NO_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlStringDeleter> text(raw);
  return std::string(text.get());
}

bool matches_any_url(const std::vector<nlohmann::json>& values, const std::string& url) {
  for (const auto& value : values) {
    if (!value.is_object()) continue;
    auto it = value.find("url");
    if (it == value.end() || !it->is_string()) continue;
    std::string pattern = it->get<std::string>();
    if (!pattern.empty() && pattern.back() == '/') pattern += '*';
    // Without FNM_PATHNAME a "*" also crosses "/", so the prefix covers every path below it.
    if (fnmatch(pattern.c_str(), url.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::string PermissionAuthority::literal_url_pattern(std::string_view address) {
  // In the form url_in_scope compares addresses in; an address that does not parse admits nothing either way.
  const std::optional<std::string> parsed = normalised_url(address);
  const std::string_view text = parsed ? std::string_view(*parsed) : address;
  std::string pattern;
  pattern.reserve(text.size());
  for (char c : text) {
    // Escaping the glob characters makes each '*', '?', '[' or backslash in the address match only
    // itself; for example, a '*' in the query becomes "\*".
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

PermissionAuthority::PermissionAuthority(ResolvedGrant grant) : grant_(std::move(grant)) {}

PermissionAuthority::Decision PermissionAuthority::check(const Call& call) const {
  Decision decision;
  const auto bar = call.command.find('|');
  if (bar == std::string_view::npos) {
    // A name without '|' is a back-end command: it is allowed only from the embedded page and
    // carries no scopes.
    decision.allowed = call.from_local_page;
    return decision;
  }
  const std::string command(call.command);
  if (auto denied = grant_.denied.find(command); denied != grant_.denied.end()) {
    for (const auto& entry : denied->second) {
      // A deny match returns the still-refused decision before any allow entry is looked at, so
      // deny wins over allow.
      if (entry_matches(entry, call)) return decision;
    }
  }
  auto allowed = grant_.allowed.find(command);
  // A command absent from the allowed map is refused.
  if (allowed == grant_.allowed.end()) return decision;

  // The set keeps each scope number once, even when several matching entries name it, so each
  // scope's values are appended once, in ascending number order.
  std::set<std::uint64_t> scopes;
  for (const auto& entry : allowed->second) {
    if (!entry_matches(entry, call)) continue;
    decision.allowed = true;
    if (entry.scope) scopes.insert(*entry.scope);
  }
  if (!decision.allowed) return decision;
  for (auto number : scopes) {
    if (auto scope = grant_.command_scopes.find(number); scope != grant_.command_scopes.end()) {
      append_scope(decision, scope->second);
    }
  }
  // The global scope is keyed by the group before the '|' ("http" for "http|fetch"), and it is
  // added only after some allow entry has matched.
  if (auto global = grant_.global_scopes.find(command.substr(0, bar)); global != grant_.global_scopes.end()) {
    append_scope(decision, global->second);
  }
  return decision;
}

bool PermissionAuthority::url_in_scope(const Decision& decision, std::string_view url) {
  const auto normalised = normalised_url(url);
  if (!normalised) return false;
  // An address must match some allow value and no deny value. An empty allow scope admits nothing,
  // and an address that does not parse is out of scope.
  return matches_any_url(decision.allow_scope, *normalised) && !matches_any_url(decision.deny_scope, *normalised);
}

}  // namespace launcher::framework
