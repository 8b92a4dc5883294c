#pragma once
// The feed check: GET the feed and decide what it offers to the running launcher.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "framework/plugins/updater/feed.hpp"
#include "framework/plugins/updater/transfer.hpp"

namespace launcher::framework::updater {

inline constexpr std::uint64_t kMaxFeedBytes = 1024 * 1024;

// Blocking. Nothing for 204 or a version that is not newer than `current`; fails when the feed cannot be
// reached, answers with a status outside 2xx, cannot be read, or offers a newer version without a package
// for this platform.
Result<std::optional<Update>> check_feed(const std::string& endpoint, const Version& current,
                                         const TransferOptions& options);

}  // namespace launcher::framework::updater
