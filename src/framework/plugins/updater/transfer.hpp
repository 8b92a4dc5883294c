#pragma once
// The updater's one way onto the network: a blocking HTTPS GET through libcurl with the peer verified,
// no redirect followed, the back end's time-outs and a cap on the body.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::framework::updater {

struct TransferOptions {
  std::string ca_file;          // certificate authority file trusted in place of the system's; empty: the system's
  long connect_timeout_s = 30;  // connecting (TCP and TLS) may take this long
  long stall_timeout_s = 60;    // a transfer that receives no byte for this long fails
};

struct TransferResult {
  long status = 0;
};

// GETs `url` (HTTPS only). The body of a 2xx answer goes to `sink` chunk by chunk, at most `max_bytes` of
// it; the body of any other answer is not read and the transfer ends with its status. Fails with curl's
// description, the sink's own text, or "the answer is larger than N bytes".
Result<TransferResult> https_get(const std::string& url, const TransferOptions& options, std::uint64_t max_bytes,
                                 const std::function<Status(std::string_view)>& sink);

}  // namespace launcher::framework::updater
