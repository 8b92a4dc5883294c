#pragma once
// The page's HTTP client ("http|fetch", "http|fetch_send", "http|fetch_read_body", "http|fetch_cancel"):
// transfers (net/transfer.hpp) on the runtime's blocking pool, each to an address inside the grant's HTTP
// scope, with the settings the plugin was made with (plugins.hpp: http_plugin, http_plugin_network).
#include <cstdint>

#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

// The cap on an answer's body that http_plugin_network() sets: longer bodies are refused.
inline constexpr std::uint64_t kMaxPageBody = 16 * 1024 * 1024;

}  // namespace launcher::framework
