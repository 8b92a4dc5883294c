#pragma once
// The page's request as "http|fetch" gives it: its clientConfig read into a transfer's request, and the
// address held against the grant's HTTP scope. Knows neither GTK nor the plugin's table of requests.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/permission_authority.hpp"
#include "net/request.hpp"

namespace launcher::framework {

// The page's request: its address as the page wrote it, and what is sent.
struct PageRequest {
  std::string url;
  net::Request request;
};

// Whether the page may not set a header of this name (in any case): the request's framing (Host,
// Content-Length, Transfer-Encoding) and the connection's hop-by-hop headers are the HTTP client's own.
bool is_client_header(std::string_view name);

// Reads the call's clientConfig (method, url, headers, data) and admits the request when its address is
// inside `scope`. Fails with the argument error naming the bad field, or with the scope's refusal.
Result<PageRequest> read_page_request(const Invocation& call, const PermissionAuthority::Decision& scope);

}  // namespace launcher::framework
