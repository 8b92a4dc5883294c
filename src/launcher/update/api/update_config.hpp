#pragma once
// Where an update run asks the game server what to do, and how all of its transfers run. The back end
// builds one value from the build settings at start and passes it down to the commands; tests build their
// own.
#include <string>

#include "net/settings.hpp"

namespace launcher::update {

struct UpdateConfig {
  std::string api_base_url;  // the game server's API, ending in "/"
  net::Settings http;        // trust and time-outs of every transfer of a run
};

// The engine's transfers: HTTP and HTTPS only (what an HTTP client's defaults fetch), also for a redirect
// (none is followed); `ca_file` trusted in place of the system's store (empty: the system's); the default
// time-outs, no time limit and no cap on a body.
net::Settings engine_http_settings(std::string ca_file);

}  // namespace launcher::update
