// The update answer reader: whatever it accepts holds valid UTF-8 texts, reads the same after passing
// through another JSON parser, and reads back the same from its plain form.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "launcher/update/api/api_response.hpp"

using launcher::update::ApiResponse;
using launcher::update::read_api_response;

namespace {

// Compares all seven fields that plain_form writes, so a match means the round trip kept the whole
// answer.
bool same(const ApiResponse& a, const ApiResponse& b) {
  return a.msg == b.msg && a.Return == b.Return && a.ReturnCode == b.ReturnCode && a.version == b.version &&
         a.url == b.url && a.manifest_url == b.manifest_url && a.base_url == b.base_url;
}

// An absent text becomes JSON null rather than a missing key, so the plain form always has all
// seven keys.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// ordered_json keeps the keys in the order written here, and dump() gives compact text.
std::string plain_form(const ApiResponse& r) {
  return nlohmann::ordered_json{{"msg", r.msg},
                                {"Return", r.Return},
                                {"ReturnCode", r.ReturnCode},
                                {"version", optional_text(r.version)},
                                {"url", optional_text(r.url)},
                                {"manifest_url", optional_text(r.manifest_url)},
                                {"base_url", optional_text(r.base_url)}}
      .dump();
}

// msg is checked every time; the four optional texts are checked only when present.
bool texts_valid(const ApiResponse& r) {
  for (const auto* text : {&r.version, &r.url, &r.manifest_url, &r.base_url})
    if (*text && !fuzz::valid_utf8(**text)) return false;
  return fuzz::valid_utf8(r.msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::bytes_of(data, size);
  auto answer = read_api_response(bytes);
  // Refused input ends the run: no property of refusals is checked.
  if (!answer) return 0;

  fuzz::require(texts_valid(answer.value()), "every text of the answer is valid UTF-8");

  // Any bytes the reader accepted must also parse under the other parser, which writes them out
  // again as new text.
  const auto again = fuzz::reformatted(bytes);
  fuzz::require(again.has_value(), "an accepted answer is JSON");
  auto reread = read_api_response(*again);
  fuzz::require(reread && same(reread.value(), answer.value()), "the answer reads the same after reformatting");

  // Rebuilding the answer from its fields alone must read back to an equal answer.
  auto plain = read_api_response(plain_form(answer.value()));
  fuzz::require(plain && same(plain.value(), answer.value()), "the answer reads back from its plain form");
  return 0;
}
