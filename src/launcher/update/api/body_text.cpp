#include "launcher/update/api/body_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

namespace launcher::update {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// iconv's name for a charset label; labels that browsers treat as another encoding are mapped to it.
std::optional<std::string> iconv_name(std::string_view label) {
  const std::string name = lower_ascii(trim(label));
  if (name.empty()) return std::nullopt;
  const bool plain = std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
  });
  if (!plain) return std::nullopt;
  if (name == "utf8" || name == "unicode-1-1-utf-8") return "UTF-8";
  if (name == "utf-16" || name == "unicode" || name == "ucs-2") return "UTF-16LE";
  return name;
}

// The length of the sequence that `lead` starts, the old 5- and 6-byte forms included; 0 for a byte that
// starts none (a continuation byte, 0xFE, 0xFF).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;
}

struct Sequence {
  std::size_t length;
  bool well_formed;
};

// The sequence at `at`: a lead byte with all the continuation bytes it announces, well-formed or not (an
// overlong form, a surrogate, a code point above U+10FFFF, a form longer than four bytes); else the one
// byte there, which starts no complete sequence.
Sequence sequence_at(std::string_view text, std::size_t at) {
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  const std::size_t length = sequence_length(lead);
  if (length == 0 || text.size() - at < length) return {1, false};
  char32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return {1, false};
    code = (code << 6) | (next & 0x3F);
  }
  const bool well_formed =
      length <= 4 && code >= kSmallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  return {length, well_formed};
}

// glibc's iconv writes the old 5- and 6-byte forms and code points above U+10FFFF when its input holds
// them (such UTF-8 forms, UCS-4 beyond the Unicode range). Each sequence of `text` that is not well-formed
// UTF-8 becomes one U+FFFD.
std::string well_formed_utf8(std::string text) {
  std::size_t at = 0;
  Sequence seq{0, true};
  while (at < text.size() && (seq = sequence_at(text, at)).well_formed) at += seq.length;
  if (at == text.size()) return text;

  std::string out(text, 0, at);
  while (at < text.size()) {
    seq = sequence_at(text, at);
    if (seq.well_formed) {
      out.append(text, at, seq.length);
    } else {
      out.append(kReplacement);
    }
    at += seq.length;
  }
  return out;
}

struct IconvCloser {
  void operator()(iconv_t* cd) const {
    iconv_close(*cd);
    delete cd;
  }
};

// Decodes `bytes` from `from` into UTF-8, replacing every undecodable unit of `unit` bytes; none when
// iconv does not know the charset.
std::optional<std::string> convert(std::string_view bytes, const std::string& from, std::size_t unit) {
  iconv_t raw = iconv_open("UTF-8", from.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<iconv_t, IconvCloser> cd(new iconv_t(raw));

  std::string out;
  std::string buffer(4096, '\0');
  // Some converters hold a character back until they know what follows it (windows-1255 and -1258 wait
  // for combining marks): hand it out before a reset and at the end.
  auto flush = [&] {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    iconv(*cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
  };
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t done = iconv(*cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (an invalid sequence) or EINVAL (a sequence cut off at the end): replace one unit and go on.
    flush();
    out.append(kReplacement);
    const std::size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
    iconv(*cd, nullptr, nullptr, nullptr, nullptr);
  }
  flush();
  return well_formed_utf8(std::move(out));
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    std::size_t end = 0;
    bool quoted = false;
    while (end < rest.size() && (quoted || rest[end] != ';')) {
      if (rest[end] == '"') quoted = !quoted;
      if (quoted && rest[end] == '\\' && end + 1 < rest.size()) ++end;
      ++end;
    }
    const std::string_view param = trim(rest.substr(0, end));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower_ascii(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"') {
        std::string unquoted;
        for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          unquoted.push_back(value[i]);
        }
        return unquoted;
      }
      return std::string(value);
    }
    semicolon = end < rest.size() ? semicolon + 1 + end : std::string_view::npos;
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return *convert(body.substr(3), "UTF-8", 1);
  if (body.starts_with("\xFF\xFE")) return *convert(body.substr(2), "UTF-16LE", 2);
  if (body.starts_with("\xFE\xFF")) return *convert(body.substr(2), "UTF-16BE", 2);
  if (const auto name = iconv_name(charset_of(content_type))) {
    const bool four = name->starts_with("utf-32") || name->starts_with("ucs-4") || name->starts_with("ucs4");
    const std::size_t unit = four ? 4 : name->starts_with("utf-16") || *name == "UTF-16LE" ? 2 : 1;
    if (auto text = convert(body, *name, unit)) return std::move(*text);
  }
  return *convert(body, "UTF-8", 1);
}

}  // namespace launcher::update
