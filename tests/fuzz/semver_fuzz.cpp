// Semantic versions against SemVer 2.0.0 itself. Input: up to three version texts, one a line.
//  - The reader accepts exactly the texts that semver.org's published regular expression matches, save
//    those whose major, minor or patch number does not fit in 64 bits; an accepted text is its own
//    canonical form, so writing the version back gives the text again, and reading that the same version.
//  - The order is a strict weak order (irreflexive, antisymmetric, transitive on triples, incomparability
//    transitive) and agrees with a precedence worked out here from the matched text as the standard
//    words it: numbers compared numerically, a pre-release below its release, identifiers one by one
//    (numeric ones below alphanumeric ones, these in ASCII order), the longer list higher when all else is
//    equal, build metadata ignored.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/semver.hpp"
#include "fuzz/fuzz_support.hpp"

using launcher::compare_versions;
using launcher::parse_version;
using launcher::Version;

namespace {

// From semver.org, "Is there a suggested regular expression (RegEx) to check a SemVer string?": the
// form with numbered groups (1 major, 2 minor, 3 patch, 4 pre-release, 5 build metadata).
const std::regex& grammar() {
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return re;
}

struct Matched {
  std::array<std::string, 3> numbers;  // digits, no leading zeros
  std::optional<std::string> pre;      // absent for a release
};

std::optional<Matched> match(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, grammar())) return std::nullopt;
  Matched out{{m[1].str(), m[2].str(), m[3].str()}, std::nullopt};
  if (m[4].matched) out.pre = m[4].str();
  return out;
}

bool fits_64_bits(const std::string& digits) {
  return digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615");
}

int sign(int x) { return (x > 0) - (x < 0); }

// Two digit strings without leading zeros, as numbers.
int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '.')
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

bool numeric(const std::string& id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int precedence(const Matched& a, const Matched& b) {
  for (std::size_t i = 0; i < 3; ++i)
    if (const int c = compare_numbers(a.numbers[i], b.numbers[i])) return c;
  if (!a.pre || !b.pre) return a.pre.has_value() == b.pre.has_value() ? 0 : (a.pre ? -1 : 1);
  const auto x = split(*a.pre), y = split(*b.pre);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const bool xn = numeric(x[i]), yn = numeric(y[i]);
    const int c = xn && yn ? compare_numbers(x[i], y[i]) : xn != yn ? (xn ? -1 : 1) : sign(x[i].compare(y[i]));
    if (c) return c;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

std::string format(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre[i];
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

bool same(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

struct Read {
  Version version;
  Matched matched;
};

std::optional<Read> read(const std::string& text) {
  const auto parsed = parse_version(text);
  const auto matched = match(text);
  if (!parsed) {
    fuzz::require(!matched || !std::all_of(matched->numbers.begin(), matched->numbers.end(), fits_64_bits),
                  "the reader accepts every text of the grammar whose numbers fit in 64 bits");
    return std::nullopt;
  }
  fuzz::require(matched.has_value(), "every accepted text matches the grammar");
  fuzz::require(format(parsed.value()) == text, "an accepted text is the canonical form of its version");
  const auto again = parse_version(format(parsed.value()));
  fuzz::require(again && same(again.value(), parsed.value()), "the written form reads back as the same version");
  Version without_build = parsed.value();
  without_build.build.clear();
  fuzz::require(compare_versions(without_build, parsed.value()) == 0, "build metadata takes no part in the order");
  return Read{parsed.value(), *matched};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::bytes_of(data, size);
  std::vector<Read> versions;
  for (int i = 0; i < 3 && !input.empty(); ++i) {
    const auto lf = input.find('\n');
    if (auto v = read(std::string(input.substr(0, lf)))) versions.push_back(std::move(*v));
    input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  }

  const auto cmp = [](const Read& a, const Read& b) { return sign(compare_versions(a.version, b.version)); };
  for (const auto& a : versions) {
    fuzz::require(cmp(a, a) == 0, "no version is below itself");
    for (const auto& b : versions) {
      fuzz::require(cmp(a, b) == -cmp(b, a), "the order is antisymmetric");
      fuzz::require(cmp(a, b) == precedence(a.matched, b.matched), "the order is SemVer precedence");
      for (const auto& c : versions) {
        if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
          const int ac = cmp(a, c);
          fuzz::require(ac <= 0, "the order is transitive");
          fuzz::require((ac == 0) == (cmp(a, b) == 0 && cmp(b, c) == 0), "equal precedence is transitive");
        }
      }
    }
  }
  return 0;
}
