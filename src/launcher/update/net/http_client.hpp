#pragma once
// The back end's HTTP client over libcurl: blocking GETs whose head and body chunks are handed to
// callbacks as they arrive. One client may be used from many threads at once; its DNS answers are shared
// by all of its transfers (connections and TLS sessions are not: see http_client.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::update {

// How the transfers of one client run. The back end builds one value from the build settings and hands it
// to whatever makes clients; tests build their own.
struct HttpSettings {
  std::string ca_file;          // certificate authority file trusted in place of the system's; empty = system store
  long connect_timeout_s = 30;  // connecting (TCP and TLS) may take this long
  long stall_timeout_s = 60;    // a transfer that receives no byte for this long fails
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string content_type;
};

struct TransferError {
  bool from_callback = false;  // true: a callback failed and `text` is its own text
  std::string text;            // otherwise: curl's description of the failure
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocking GET. `on_head` runs once when the final response head has arrived (also for an empty body),
  // `on_chunk` for each body chunk in order. A failing callback stops the transfer with its text; one that
  // throws stops it too, and the exception's text is the transfer's error (nothing unwinds through curl).
  Result<void, TransferError> get(const std::string& url, const std::function<Status(const ResponseHead&)>& on_head,
                                  const std::function<Status(std::string_view)>& on_chunk);

  // The whole body of a GET; the status is not examined. Failure: curl's description.
  Result<std::string> get_bytes(const std::string& url);

 private:
  struct Shared;  // the curl share handle and its locks
  HttpSettings settings_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace launcher::update
