/*
 * Wraps libcurl's URL parser: text becomes an owned handle, or libcurl's own message on failure.
 */
#include "net/url.hpp"

#include <curl/curl.h>

#include <string>

namespace launcher::net {

void Url::Deleter::operator()(Curl_URL* url) const { curl_url_cleanup(url); }

Result<Url> Url::parse(std::string_view text, Spaces spaces) {
  std::unique_ptr<Curl_URL, Deleter> handle(curl_url());
  if (!handle) return Fail(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
  const unsigned int flags = spaces == Spaces::encoded ? CURLU_ALLOW_SPACE | CURLU_URLENCODE : 0;
  // Copied into a std::string because libcurl needs a NUL-terminated string; on failure the
  // unique_ptr frees the handle.
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), flags);
  if (code != CURLUE_OK) return Fail(std::string(curl_url_strerror(code)));
  return Url(std::move(handle));
}

}  // namespace launcher::net
