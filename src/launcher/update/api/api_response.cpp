/*
 * Parses the server's update answer into ApiResponse through a strict JSON record of seven fields.
 * Three of them bind plain members and are flagged true; four bind optional strings and are
 * flagged false. It also writes the request body as compact JSON.
 */
#include "launcher/update/api/api_response.hpp"

#include <nlohmann/json.hpp>

#include "launcher/update/records/strict_json.hpp"

namespace launcher::update {

namespace sj = strict_json;

Result<ApiResponse> read_api_response(std::string_view bytes) {
  ApiResponse r;
  auto root = sj::record([&r] {
    sj::Fields fields;
    fields.push_back({"msg", true, sj::string_into(r.msg)});
    fields.push_back({"Return", true, sj::bool_into(r.Return)});
    fields.push_back({"ReturnCode", true, sj::i32_into(r.ReturnCode)});
    fields.push_back({"version", false, sj::optional_string_into(r.version)});
    fields.push_back({"url", false, sj::optional_string_into(r.url)});
    fields.push_back({"manifest_url", false, sj::optional_string_into(r.manifest_url)});
    fields.push_back({"base_url", false, sj::optional_string_into(r.base_url)});
    return fields;
  });
  // A parse failure is returned with the parser's own text, and the partly filled r is discarded.
  if (auto st = sj::parse(bytes, *root); !st) return Fail(st.error());
  return r;
}

std::string write_update_request(bool isInstall, const std::string& version, bool isChecking) {
  // ordered_json keeps keys in insertion order, so the output is isInstall, version, isChecking.
  nlohmann::ordered_json body;
  body["isInstall"] = isInstall;
  body["version"] = version;
  body["isChecking"] = isChecking;
  // With replace, invalid UTF-8 in version is written as U+FFFD instead of making dump throw.
  return body.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace launcher::update
