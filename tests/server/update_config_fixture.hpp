#pragma once
// The update engine's configuration against the test game server (server_fixture.hpp), for the engine's
// tests; the framework's tests use the server's plain transfer settings.
#include "launcher/update/api/update_config.hpp"
#include "net/settings.hpp"
#include "server/server_fixture.hpp"

namespace launcher::testing {

// The engine's transfer settings (HTTP and HTTPS, default time-outs), trusting the test certificate
// authority.
inline net::Settings engine_http() { return update::engine_http_settings(GameServer::ca_file()); }

// Update runs against `server`'s API.
inline update::UpdateConfig engine_config(const GameServer& server) {
  return update::UpdateConfig{.api_base_url = server.url("/"), .http = engine_http()};
}

}  // namespace launcher::testing
