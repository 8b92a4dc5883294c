#pragma once
// One libcurl transfer with the given settings, its head and body handed to callbacks as they arrive.
// Shared by HttpClient and the update request.
#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/update/net/http_client.hpp"

namespace launcher::update {

struct TransferRequest {
  std::string url;
  CURLSH* share = nullptr;               // connection, TLS session and DNS cache to use, if any
  std::optional<std::string> post_body;  // set: a POST with this body
  std::string content_type;              // of the POST body
};

void ensure_curl_initialised();

// A callback that fails, or throws, stops the transfer; its text (an exception's what()) is the error.
Result<void, TransferError> run_transfer(const HttpSettings& settings, const TransferRequest& request,
                                         const std::function<Status(const ResponseHead&)>& on_head,
                                         const std::function<Status(std::string_view)>& on_chunk);

}  // namespace launcher::update
