#include "base/utf8_text.hpp"

namespace launcher {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 when there is none; then `subpart` is the length of
// the maximal subpart that stands there instead (at least 1).
std::size_t sequence_at(std::string_view text, std::size_t at, std::size_t& subpart) {
  const auto lead = static_cast<unsigned char>(text[at]);
  subpart = 1;
  if (lead < 0x80) return 1;
  // The length that the lead byte announces, and the range of the byte after it (narrower than 80..BF
  // where it rules out overlong forms, surrogates and code points above U+10FFFF).
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5..FF: no sequence begins here
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return 0;
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < low || next > high) return 0;
    subpart = k + 1;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

}  // namespace

std::string valid_utf8_text(std::string_view bytes) {
  std::size_t at = 0;
  std::size_t subpart = 0;
  for (std::size_t n; at < bytes.size() && (n = sequence_at(bytes, at, subpart)) != 0;) at += n;
  if (at == bytes.size()) return std::string(bytes);

  std::string out(bytes.substr(0, at));
  while (at < bytes.size()) {
    if (const std::size_t n = sequence_at(bytes, at, subpart); n != 0) {
      out.append(bytes.substr(at, n));
      at += n;
    } else {
      out.append(kReplacement);
      at += subpart;
    }
  }
  return out;
}

}  // namespace launcher
