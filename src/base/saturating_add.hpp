#pragma once
// Sums of numbers from outside (the sizes a manifest states) that stop at the largest value instead of
// wrapping around: a sum is 0 only when every term is 0, and it never falls as terms are added.
#include <atomic>
#include <cstdint>
#include <limits>

namespace launcher {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

// The same on a counter that several threads add to.
inline void saturating_add(std::atomic<std::uint64_t>& counter, std::uint64_t b) {
  std::uint64_t seen = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(seen, saturating_add(seen, b), std::memory_order_relaxed)) {
  }
}

}  // namespace launcher
