#pragma once
// One request: what is sent, to where, and the flag that stops it.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "net/head.hpp"
#include "net/url.hpp"

namespace launcher::net {

struct Request {
  std::string method = "GET";  // a token; HEAD without a body asks for no body
  Url url;
  std::vector<Header> headers = {};           // sent as given; an empty value is sent as an empty header
  std::optional<std::string> body = {};       // set: sent as the request's body (a POST unless `method` says other)
  const std::atomic<bool>* cancel = nullptr;  // raised: the transfer stops and fails as cancelled
};

}  // namespace launcher::net
