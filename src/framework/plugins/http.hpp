#pragma once
// The page's HTTP client ("http|fetch", "http|fetch_send", "http|fetch_read_body", "http|fetch_cancel"):
// transfers (net/transfer.hpp) on a blocking pool of the plugin's own, each to an address inside the grant's
// HTTP scope (http_request.hpp), with the settings the plugin was made with (plugins.hpp: http_plugin,
// http_plugin_network).
#include <cstddef>
#include <cstdint>

#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

// The cap on an answer's body that http_plugin_network() sets: longer bodies are refused.
inline constexpr std::uint64_t kMaxPageBody = 16 * 1024 * 1024;
// The whole of one request, connecting included, as http_plugin_network() sets it.
inline constexpr long kPageRequestTimeLimitS = 60;
// The requests the page may have in flight at once; a fetch beyond them is refused, not queued.
inline constexpr std::size_t kMaxPageRequests = 16;

}  // namespace launcher::framework
