/*
 * Fetches the update feed with a copy of the caller's network settings narrowed to the feed's own
 * time limit and size cap, and has read_feed turn the body into an offer or nothing.
 */
#include "framework/plugins/updater/check.hpp"

#include "framework/plugins/updater/https_get.hpp"

namespace launcher::framework::updater {

Result<std::optional<Update>> check_feed(const std::string& endpoint, const Version& current,
                                         const net::Settings& network) {
  net::Settings settings = network;
  settings.time_limit_s = kFeedTimeLimitSeconds;
  settings.max_body = kMaxFeedBytes;
  net::StringSink document;
  document.add(std::make_unique<net::SuccessStatus>(
      [](long status) { return "the update feed answered with status " + std::to_string(status); }));
  auto got = https_get(endpoint, settings, document);
  if (!got) return Fail(failure_text("could not get the update feed: ", got.error(), settings));
  // A 204 means no update and skips reading the body.
  if (got->status == 204) return std::optional<Update>();
  return read_feed(document.body(), current);
}

}  // namespace launcher::framework::updater
