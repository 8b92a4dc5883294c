#pragma once
// An address parsed by libcurl's URL rules, as a transfer takes it.
#include <memory>
#include <string_view>

#include "base/result.hpp"

struct Curl_URL;  // libcurl's CURLU

namespace launcher::net {

class Url {
 public:
  enum class Spaces {
    refused,  // an address with a blank does not parse
    encoded,  // blanks (and bytes outside ASCII) are accepted and sent percent-encoded
  };

  // Fails with libcurl's description of what does not parse.
  static Result<Url> parse(std::string_view text, Spaces spaces = Spaces::refused);

  Curl_URL* get() const { return handle_.get(); }

 private:
  struct Deleter {
    void operator()(Curl_URL* url) const;
  };
  explicit Url(std::unique_ptr<Curl_URL, Deleter> handle) : handle_(std::move(handle)) {}
  std::unique_ptr<Curl_URL, Deleter> handle_;
};

}  // namespace launcher::net
