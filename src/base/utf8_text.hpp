#pragma once
// Text that is valid UTF-8, made from bytes that may not be: for texts that quote outside input, such as a
// parser's description of where it stopped.
#include <string>
#include <string_view>

namespace launcher {

// `bytes` with every ill-formed sequence replaced by U+FFFD, one for each maximal subpart of it (the
// practice that the Unicode standard recommends and browsers follow): a lead byte with the continuation
// bytes that may follow it up to the first that may not, or else a byte that begins no sequence. Overlong
// forms, surrogates, code points above U+10FFFF and sequences cut off at the end are ill-formed. Valid
// UTF-8 comes back unchanged.
std::string valid_utf8_text(std::string_view bytes);

}  // namespace launcher
