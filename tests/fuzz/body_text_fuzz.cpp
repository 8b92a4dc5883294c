// The error-body decoder always gives valid UTF-8, and a body that is valid UTF-8 already comes out
// unchanged when the content type names no charset. Input: the content type up to the first line
// feed, then the body.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "launcher/update/api/body_text.hpp"

using launcher::update::decode_body_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytes_of(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string_view content_type = input.substr(0, line_end);
  const std::string_view body = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const std::string text = decode_body_text(body, content_type);
  fuzz::require(fuzz::valid_utf8(text), "the decoded text is valid UTF-8");
  if (content_type.find(';') == std::string_view::npos && !body.starts_with("\xEF\xBB\xBF") && fuzz::valid_utf8(body))
    fuzz::require(text == body, "a UTF-8 body without a charset comes out unchanged");
  return 0;
}
