#include "base/saturating_add.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace launcher {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

TEST(SaturatingAdd, StopsAtTheLargestValueAndIsExactBelowIt) {
  struct Case {
    std::uint64_t a, b, sum;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 2, 3},
      {0, kMax, kMax},
      {kMax, 0, kMax},
      {kMax - 1, 1, kMax},       // reaches the largest value exactly
      {kHalf, kHalf - 1, kMax},  // likewise
      {kHalf, kHalf, kMax},      // would wrap to 0
      {kMax, 1, kMax},           // would wrap to 0
      {kMax, kMax, kMax},        // would wrap to kMax - 1
      {kMax - 5, 10, kMax},      // would wrap to 4
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
    std::atomic<std::uint64_t> counter{c.a};
    saturating_add(counter, c.b);
    EXPECT_EQ(counter.load(), c.sum) << c.a << " + " << c.b << " on a counter";
  }
}

// Threads adding to one counter at once lose no addition below the largest value and never pass it.
TEST(SaturatingAdd, ACounterSharedByThreads) {
  struct Case {
    const char* name;
    std::uint64_t start, step, sum;
  };
  constexpr int kThreads = 8;
  constexpr int kSteps = 10'000;
  const Case cases[] = {
      {"below the largest value", 0, 3, std::uint64_t{3} * kThreads * kSteps},
      {"past it", kHalf, kHalf / 1000, kMax},
  };
  for (const Case& c : cases) {
    std::atomic<std::uint64_t> counter{c.start};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kSteps; ++i) saturating_add(counter, c.step);
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter.load(), c.sum) << c.name;
  }
}

}  // namespace
}  // namespace launcher
