#include "framework/plugins/updater/check.hpp"

namespace launcher::framework::updater {

Result<std::optional<Update>> check_feed(const std::string& endpoint, const Version& current,
                                         const TransferOptions& options) {
  std::string document;
  auto got = https_get(endpoint, options, kMaxFeedBytes, [&document](std::string_view chunk) {
    document.append(chunk);
    return Status();
  });
  if (!got) return Fail("could not get the update feed: " + got.error());
  const long status = got->status;
  if (status == 204) return std::optional<Update>();
  if (status < 200 || status > 299) return Fail("the update feed answered with status " + std::to_string(status));
  return read_feed(document, current);
}

}  // namespace launcher::framework::updater
