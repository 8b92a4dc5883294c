#pragma once
// The page's HTTP client ("http|fetch", "http|fetch_send", "http|fetch_read_body", "http|fetch_cancel"):
// libcurl transfers on the runtime's blocking pool, each to an address inside the grant's HTTP scope.
#include <cstddef>
#include <memory>
#include <string>

#include "build_settings.hpp"
#include "framework/core/plugin.hpp"

namespace launcher::framework {

struct HttpPluginSettings {
  std::string ca_file = build_settings::kExtraCaFile;  // trusted in place of the system's store; empty: system
  long connect_timeout_s = 30;                         // connecting (TCP and TLS) may take this long
  long stall_timeout_s = 60;                           // a transfer that receives no byte for this long fails
  std::size_t max_body = 16 * 1024 * 1024;             // longer answer bodies are refused
};

std::unique_ptr<Plugin> http_plugin(HttpPluginSettings settings);

}  // namespace launcher::framework
