// The page's HTTP client admits only requests that go where the grant's scope points: for every request
// it admits, libcurl's own parse of the address the transfer is given names the scope's scheme, host and
// port, and no user; and no header line of the page's can end early. Input: a byte that picks the scope,
// then the call's arguments as JSON text or, when that does not parse, the address of a GET.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/plugins/http_request.hpp"
#include "fuzz/fuzz_support.hpp"

using launcher::framework::Invocation;
using launcher::framework::PermissionAuthority;

namespace {

struct Target {
  const char* pattern;  // the grant's `url`
  const char* scheme;
  const char* host;
  const char* port;
};

// The API host as the grant names it: with a port, with the scheme's own, and below a path.
constexpr Target kTargets[] = {
    {"https://127.0.0.1:8443/", "https", "127.0.0.1", "8443"},
    {"https://api.example/", "https", "api.example", "443"},
    {"http://api.example:8080/v1/", "http", "api.example", "8080"},
};

std::optional<std::string> part(const launcher::net::Url& url, CURLUPart which, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url.get(), which, &raw, flags) != CURLUE_OK) return std::nullopt;
  std::string text(raw);
  curl_free(raw);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Target& target = kTargets[data[0] % std::size(kTargets)];
  const std::string_view rest = fuzz::bytes_of(data + 1, size - 1);
  nlohmann::json args = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) args = {{"clientConfig", {{"method", "GET"}, {"url", std::string(rest)}}}};

  PermissionAuthority::Decision scope{.allowed = true, .allow_scope = {{{"url", target.pattern}}}, .deny_scope = {}};
  Invocation call("http|fetch", std::move(args), nullptr, {});
  auto admitted = launcher::framework::read_page_request(call, scope);
  call.reject("");  // answered, so that the call is not reported as dropped
  if (!admitted) return 0;

  const launcher::net::Url& url = admitted->request.url;
  fuzz::require(part(url, CURLUPART_SCHEME) == target.scheme, "an admitted address has the scope's scheme");
  fuzz::require(part(url, CURLUPART_HOST) == target.host, "an admitted address has the scope's host");
  fuzz::require(part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT) == target.port,
                "an admitted address has the scope's port");
  fuzz::require(!part(url, CURLUPART_USER) && !part(url, CURLUPART_PASSWORD) && !part(url, CURLUPART_OPTIONS),
                "an admitted address carries no user information");
  for (const auto& [name, value] : admitted->request.headers) {
    const std::string line = name + ": " + value;
    fuzz::require(
        line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos && name.find(':') == std::string::npos,
        "an admitted header is one header line");
  }
  return 0;
}
