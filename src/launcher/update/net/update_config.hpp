#pragma once
// Where an update run asks the game server what to do, and how all of its transfers run. The back end
// builds one value from the build settings at start and passes it down to the commands; tests build their
// own.
#include <string>

#include "launcher/update/net/http_client.hpp"

namespace launcher::update {

struct UpdateConfig {
  std::string api_base_url;  // the game server's API, ending in "/"
  HttpSettings http;         // trust and time-outs of every transfer of a run
};

}  // namespace launcher::update
