#pragma once
// How the transfers of one user of the network layer run: what they may speak, whom they trust, how long
// they may take and how much they may bring. Each user (the update engine, the page's HTTP client, the
// self-updater) builds its own value; the program's trust comes from whoever assembles it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace launcher::net {

// The schemes a transfer may use, for its first request and for any redirect (which is not followed
// anyway). There is no default and no other way to make one: every user names its own.
class Protocols {
 public:
  static Protocols http_and_https() { return Protocols("http,https"); }
  static Protocols https_only() { return Protocols("https"); }

  // libcurl's comma-separated list.
  const std::string& list() const { return list_; }

 private:
  explicit Protocols(std::string list) : list_(std::move(list)) {}
  std::string list_;
};

struct Settings {
  Protocols protocols;          // required: a value without it does not compile
  std::string ca_file = {};     // certificate authority file trusted in place of the system's; empty: the system's
  long connect_timeout_s = 30;  // connecting (TCP and TLS) may take this long
  long stall_timeout_s = 60;    // a transfer that receives no byte for this long fails
  long time_limit_s = 0;        // the whole transfer, connecting included, may take this long; 0: no limit
  std::optional<std::uint64_t> max_body = {};  // a longer body (as announced, or as it arrives) is refused
};

}  // namespace launcher::net
