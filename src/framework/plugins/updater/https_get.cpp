/*
 * Gives the updater a blocking GET over net::perform and words its failures. The address is parsed
 * first, the answer streams into the caller's sink, and failure_text turns each kind of net::Error
 * into a message.
 */
#include "framework/plugins/updater/https_get.hpp"

namespace launcher::framework::updater {

Result<net::Head, net::Error> https_get(const std::string& url, const net::Settings& settings, net::Sink& sink) {
  auto parsed = net::Url::parse(url);
  // An address that does not parse is reported as a transfer error, so failure_text shows the
  // parser's text after the prefix.
  if (!parsed) return Fail<net::Error>(net::Error{net::Error::Kind::transfer, std::move(parsed.error())});
  return net::perform(settings, net::Request{.url = std::move(parsed.value())}, sink);
}

std::string failure_text(std::string_view prefix, const net::Error& error, const net::Settings& settings) {
  switch (error.kind) {
    case net::Error::Kind::refused:
      return error.text;
    case net::Error::Kind::too_large:
      // The cap shown is the configured body limit, or 0 when none is set.
      return std::string(prefix) + "the answer is larger than " + std::to_string(settings.max_body.value_or(0)) +
             " bytes";
    case net::Error::Kind::thrown:
      return std::string(prefix) + "the answer could not be taken: " + error.text;
    case net::Error::Kind::transfer:
    case net::Error::Kind::cancelled:
      break;
  }
  return std::string(prefix) + error.text;
}

}  // namespace launcher::framework::updater
