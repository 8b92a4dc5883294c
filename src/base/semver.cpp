/*
 * Reads semantic version text strictly and orders versions by precedence. parse_version cuts off
 * build metadata at the first '+', then the pre-release at the first '-' of what remains, then
 * reads exactly three dot-separated numbers; any mismatch fails with the whole input quoted.
 * compare_versions compares the three numbers, then the pre-release identifiers one by one through
 * compare_identifier.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>

namespace launcher {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A numeric part: digits only, no leading zero, within 64 bits.
bool read_number(std::string_view text, std::uint64_t& out) {
  // "0" is read, while "01" and "" are not; from_chars reports out of range for anything above
  // 18446744073709551615, so that fails too.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release identifiers have no leading zero.
bool read_identifiers(std::string_view text, bool numeric_rule, std::vector<std::string>& out) {
  // Each pass takes the text up to the next dot, so "a..b" or a leading or trailing dot gives an
  // empty identifier and fails.
  for (;;) {
    const auto dot = text.find('.');
    const std::string_view id = text.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    // Only pre-release identifiers keep this rule: "alpha.01" fails, while build metadata "001" is
    // read.
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros, the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // At equal length, comparing the digit characters gives numeric order: "12" < "19", while "9"
    // < "10" was decided by length above.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const auto invalid = [&] { return Fail("not a semantic version: \"" + std::string(text) + "\""); };
  Version v;
  std::string_view rest = text;
  // The '+' is split off first, so a '-' inside build metadata, as in "1.0.0+build-5", is not
  // taken as a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::vector<std::string> build;
    // Build identifiers are only checked; the text after '+' is kept unchanged.
    if (!read_identifiers(rest.substr(plus + 1), false, build)) return invalid();
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (!read_identifiers(rest.substr(dash + 1), true, v.pre)) return invalid();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    if (!read_number(rest.substr(0, dot), *parts[i])) return invalid();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  const std::uint64_t left[] = {a.major, a.minor, a.patch}, right[] = {b.major, b.minor, b.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  // With either list empty, two releases are equal and a release ranks above a pre-release:
  // "1.0.0" > "1.0.0-rc.1".
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    if (const int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace launcher
