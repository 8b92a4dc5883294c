/*
 * Turns the "clientConfig" argument of a fetch call into a PageRequest, one check at a time. The
 * method must be a token, the url must parse, each header must be a [name, value] pair whose name
 * is a token and not one of the client's own and whose value cannot end the line, and data must be
 * a string or null. Any field that fails stops the read with an argument error naming that field.
 * The scope of the grant is checked only once every field has passed.
 */
#include "framework/plugins/http_request.hpp"

#include <utility>

#include "base/ascii.hpp"

namespace launcher::framework {

namespace {

// RFC 9110 token characters: what a method or a header name is made of.
bool is_token(std::string_view text) {
  // An empty text is not a token, so an empty method or header name is refused.
  if (text.empty()) return false;
  for (unsigned char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Anything outside letters, digits and this punctuation fails, including spaces, ":", control
    // bytes and every byte of 128 or more: "GET" passes, "X Header" fails on its space.
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A header value may not end the header line early.
bool is_field_value(std::string_view text) {
  // The length 3 is what keeps the NUL in the set; built from the literal alone, the view would
  // stop before the NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// The match ignores ASCII case, so "content-length" and "HOST" are caught as well.
bool is_client_header(std::string_view name) {
  // A page's Content-Length or Transfer-Encoding next to the body libcurl frames would let the server read
  // the rest of the body as a second request.
  static constexpr std::string_view kClientHeaders[] = {"Host",       "Content-Length", "Transfer-Encoding",
                                                        "Connection", "Keep-Alive",     "Proxy-Connection",
                                                        "TE",         "Trailer",        "Upgrade"};
  for (std::string_view own : kClientHeaders) {
    if (equal_ignoring_ascii_case(name, own)) return true;
  }
  return false;
}

Result<PageRequest> read_page_request(const Invocation& call, const PermissionAuthority::Decision& scope) {
  auto config = call.json_arg("clientConfig");
  if (!config) return Fail(config.error());
  auto bad = [&](std::string_view key, const std::string& reason) {
    return Fail(argument_error(call.command(), key, reason));
  };
  const nlohmann::json& c = *config.value();
  if (!c.is_object()) return bad("clientConfig", "invalid type, expected an object");

  auto method_arg = c.find("method");
  if (method_arg == c.end() || !method_arg->is_string()) return bad("clientConfig.method", "expected a string");
  std::string method = method_arg->get<std::string>();
  // Case is kept as the page wrote it: "get" passes as a token and is sent unchanged.
  if (!is_token(method)) return bad("clientConfig.method", "not an HTTP method: " + method);

  auto url_arg = c.find("url");
  if (url_arg == c.end() || !url_arg->is_string()) return bad("clientConfig.url", "expected a string");
  std::string url = url_arg->get<std::string>();
  auto parsed = net::Url::parse(url);
  if (!parsed) return bad("clientConfig.url", "not a valid address: " + parsed.error());
  // The url is kept twice: the text as the page wrote it, used in error messages and the scope
  // check, and its parsed form, which the transfer uses.
  PageRequest spec{.url = std::move(url), .request = {.method = std::move(method), .url = std::move(parsed.value())}};

  // A null headers field counts as absent.
  if (auto headers = c.find("headers"); headers != c.end() && !headers->is_null()) {
    if (!headers->is_array()) return bad("clientConfig.headers", "expected an array of [name, value] pairs");
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return bad("clientConfig.headers", "expected an array of [name, value] pairs");
      }
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      if (!is_token(name)) return bad("clientConfig.headers", "not a header name: " + name);
      // This runs after the token check, so a name reaching this message is made only of token
      // characters.
      if (is_client_header(name)) {
        return bad("clientConfig.headers", "the header " + name + " is the HTTP client's own and may not be set");
      }
      if (!is_field_value(value)) return bad("clientConfig.headers", "the value of " + name + " holds a line break");
      // Headers are kept in the page's order, and a repeated name is kept each time without
      // merging.
      spec.request.headers.emplace_back(std::move(name), std::move(value));
    }
  }

  // Null or absent data means no body; an empty string still sets one.
  if (auto data = c.find("data"); data != c.end() && !data->is_null()) {
    if (!data->is_string()) return bad("clientConfig.data", "expected a string or null");
    spec.request.body = data->get<std::string>();
  }

  // This runs last, so a malformed request reports its bad field even when its address is also out
  // of scope.
  if (!PermissionAuthority::url_in_scope(scope, spec.url)) {
    return Fail("the address " + spec.url + " is outside the HTTP scope of the permission grant");
  }
  return spec;
}

}  // namespace launcher::framework
