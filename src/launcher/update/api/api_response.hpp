#pragma once
// The update request body and the server's answer to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::update {

struct ApiResponse {
  std::string msg;
  bool Return = false;
  std::int32_t ReturnCode = 0;
  std::optional<std::string> version;
  std::optional<std::string> url;
  std::optional<std::string> manifest_url;
  std::optional<std::string> base_url;
};

Result<ApiResponse> read_api_response(std::string_view bytes);

// {"isInstall":..,"version":"..","isChecking":..}: compact, in this key order, non-ASCII as UTF-8.
std::string write_update_request(bool isInstall, const std::string& version, bool isChecking);

}  // namespace launcher::update
