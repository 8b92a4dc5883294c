#pragma once
// The feed check: GET the feed and decide what it offers to the running launcher.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "framework/plugins/updater/feed.hpp"
#include "net/settings.hpp"

namespace launcher::framework::updater {

inline constexpr std::uint64_t kMaxFeedBytes = 1024 * 1024;

// The whole feed request, connecting included, may take this long. The page waits for the check before it
// leaves its loading screen, and the feed is small (at most kMaxFeedBytes, in practice a few hundred
// bytes): ten seconds leave room for a slow connection and a cold TLS handshake (1 MiB arrives in that
// time at about 1 Mbit/s) while a host that cannot be reached, or one that trickles, no longer holds the
// page for the connect time-out or for ever.
inline constexpr long kFeedTimeLimitSeconds = 10;

// Blocking. Nothing for 204 or a version that is not newer than `current`; fails when the feed cannot be
// reached in time, answers with a status outside 2xx, cannot be read, or offers a newer version without a
// package for this platform. `network` gives the trust, time-outs and protocols; the feed's own time limit
// and size cap apply on top.
Result<std::optional<Update>> check_feed(const std::string& endpoint, const Version& current,
                                         const net::Settings& network);

}  // namespace launcher::framework::updater
