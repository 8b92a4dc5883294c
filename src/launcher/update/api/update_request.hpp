#pragma once
// The update request: one POST of the client's state to the game server's API, and its answer.
#include <string>

#include "base/result.hpp"
#include "launcher/update/api/api_response.hpp"
#include "launcher/update/api/update_config.hpp"

namespace launcher::update {

// Posts to the configured API base address followed by "game/GetUpdateV2". Blocking.
Result<ApiResponse> post_update_request(const UpdateConfig& config, bool isInstall, const std::string& version,
                                        bool isChecking);

// The standard reason phrase of an HTTP status code; empty for a code the registry does not name.
std::string reason_phrase(long status);

}  // namespace launcher::update
