#pragma once
// The text of a response body: decoded by a byte-order mark at its start, else by the charset parameter
// of its content type, else as UTF-8. Bytes that do not decode become U+FFFD. The result is always
// well-formed UTF-8: no surrogates, overlong forms or code points above U+10FFFF.
#include <string>
#include <string_view>

namespace launcher::update {

std::string decode_body_text(std::string_view body, std::string_view content_type);

// The value of the charset parameter of a media type, unquoted; empty when it has none.
std::string charset_of(std::string_view content_type);

}  // namespace launcher::update
