/*
 * Checks the strict semantic-version parser and the precedence order built on it. parse_version
 * must accept only major.minor.patch with an optional dot-separated pre-release and an optional
 * build part. compare_versions must order versions numerically by the core numbers, then by
 * pre-release identifiers, and ignore the build part. The helper v turns text that must parse into
 * a Version, so the precedence table can be written as pairs of strings.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace launcher::framework::updater {
namespace {

// Throws the parser's own error text, so a mistyped fixture fails the test loudly instead of
// comparing some default Version.
Version v(const char* text) {
  auto parsed = parse_version(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return parsed.value();
}

TEST(SemVer, ReadsOnlyTheStrictForm) {
  // The pre-release splits on dots into three identifiers, and the hyphen in "x-y" stays inside
  // one of them. The build part is kept whole, and its "05" is allowed there, while "-01" in the
  // bad list shows a leading zero is refused in a numeric pre-release identifier.
  const auto good = v("10.20.30-rc.1.x-y+build.05");
  EXPECT_EQ((std::array{good.major, good.minor, good.patch}), (std::array<std::uint64_t, 3>{10, 20, 30}));
  EXPECT_EQ(good.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(good.build, "build.05");
  // The largest 64-bit value parses; one more ("18446744073709551616.0.0" below) must fail rather
  // than wrap.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615ull);
  for (const char* bad : {"",           "1",        "1.0",         "1.0.5.0",
                          "01.0.5",     "1.00.5",   "1.0.x",       "1.0.5-",
                          "1.0.5+",     "1.0.5-01", "1.0.5-rc..1", "1.0.5-rc_1",
                          "1.0.5+b..1", "v1.0.5",   " 1.0.5",      "1.0.5 ",
                          "1..5",       "-1.0.5",   "1.0.-5",      "18446744073709551616.0.0",
                          "1.0.5-rc.1+"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(SemVer, Precedence) {
  const struct {
    const char* a;
    const char* b;
    int expected;  // sign of compare(a, b)
  } cases[] = {
      {"1.0.5", "1.0.5", 0},
      {"1.0.10", "1.0.5", 1},  // numerically, not as text
      {"1.0.5-rc.1", "1.0.5", -1},
      {"0.9.9", "1.0.5", -1},
      {"1.0.6-rc.1", "1.0.5", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.1.0", "1.0.99", 1},
      {"1.0.5+build.7", "1.0.5", 0},
      {"1.0.5-rc.1+a", "1.0.5-rc.1+b", 0},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-10", "1.0.0-a", -1},
      {"1.0.0-B", "1.0.0-a", -1},  // ASCII order
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  // Collapses any magnitude to -1, 0 or 1, so compare_versions may return any value of the right
  // sign; for example sign(7) = 1 - 0 = 1.
  const auto sign = [](int x) { return (x > 0) - (x < 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compare_versions(v(c.a), v(c.b))), c.expected) << c.a << " vs " << c.b;
    // Each pair is also checked reversed, so the order is antisymmetric and equal cases compare 0
    // both ways.
    EXPECT_EQ(sign(compare_versions(v(c.b), v(c.a))), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace launcher::framework::updater
