/*
 * Builds the transfer settings of an update run: HTTP and HTTPS, with the given CA file.
 */
#include "launcher/update/api/update_config.hpp"

#include <utility>

namespace launcher::update {

net::Settings engine_http_settings(std::string ca_file) {
  return net::Settings{.protocols = net::Protocols::http_and_https(), .ca_file = std::move(ca_file)};
}

}  // namespace launcher::update
