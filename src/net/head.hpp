#pragma once
// The head of the final (non-informational) answer to a request, as a sink and its validators get it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher::net {

using Header = std::pair<std::string, std::string>;

struct Head {
  long status = 0;
  std::string reason;                           // the reason phrase on the status line, as the server sent it
  std::vector<Header> headers;                  // in arrival order, names and values trimmed, folded lines joined
  std::optional<std::uint64_t> content_length;  // as announced; none without a Content-Length
  std::string content_type;                     // empty without one
  std::string url;                              // the address the answer came from, as libcurl sent it
};

}  // namespace launcher::net
