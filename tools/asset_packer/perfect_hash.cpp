/*
 * Builds a perfect hash for asset keys by hash-and-displace: each key's seeded hash is split into
 * parts, keys are grouped into buckets by the part g, and each bucket gets a displacement pair
 * that moves all of its keys into free slots. build_perfect_hash rejects empty or duplicated key
 * sets, then draws seeds from a generator with a fixed start state and calls place_buckets for
 * each seed until one places every bucket or seed_attempts runs out. There are as many slots as
 * keys, so a success fills each slot exactly once, and the same keys always give the same seed and
 * table.
 */
#include "perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>

namespace asset_packer {
namespace {

using launcher::package::detail::Displacement;
using launcher::package::detail::HashParts;

// Bucket count is the ceiling of keys divided by five; 12 keys give 3 buckets.
constexpr std::size_t keys_per_bucket = 5;
// After this many seeds the build gives up and returns nothing.
constexpr int seed_attempts = 10000;

// state is advanced through the reference, so successive calls in one build give successive seeds.
std::uint64_t next_seed(std::uint64_t& state) {
  // splitmix64
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Places every bucket, largest first, at the first displacement pair that puts all its keys into free
// slots; false when some bucket fits nowhere (the caller then tries another seed).
bool place_buckets(const std::vector<HashParts>& parts, PerfectHash& result) {
  const std::size_t slots = parts.size();
  const std::size_t bucket_count = result.displacements.size();
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A key's bucket is its g part modulo the bucket count.
    buckets[parts[i].g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest buckets go first, while most slots are still free; stable_sort keeps equal sizes in
  // index order, so the result stays deterministic.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<bool> taken(slots, false);
  std::vector<std::size_t> candidate;
  for (std::size_t bucket : order) {
    const std::vector<std::size_t>& members = buckets[bucket];
    if (members.empty()) {
      continue;
    }
    bool placed = false;
    // Tries every pair with d1 outer and d2 inner, up to slots squared pairs per bucket; the first
    // pair that fits wins.
    for (std::uint32_t d1 = 0; d1 < slots && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < slots && !placed; ++d2) {
        const Displacement d{d1, d2};
        candidate.clear();
        bool fits = true;
        for (std::size_t key : members) {
          const std::size_t slot = launcher::package::detail::displaced_slot(parts[key], d, slots);
          // candidate is checked too, because two keys of the same bucket can land on the same
          // slot under one displacement.
          if (taken[slot] || std::find(candidate.begin(), candidate.end(), slot) != candidate.end()) {
            fits = false;
            break;
          }
          candidate.push_back(slot);
        }
        if (fits) {
          // Slots are taken only after every member fits, so a rejected pair leaves taken and
          // slot_of_key untouched.
          for (std::size_t k = 0; k < members.size(); ++k) {
            taken[candidate[k]] = true;
            result.slot_of_key[members[k]] = candidate[k];
          }
          result.displacements[bucket] = d;
          placed = true;
        }
      }
    }
    if (!placed) {
      // One bucket that fits under no pair rejects the whole seed.
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> keys) {
  // A set of views over the keys is smaller than the key count exactly when some key repeats.
  if (keys.empty() || std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) {
    return std::nullopt;
  }
  const std::size_t bucket_count = (keys.size() + keys_per_bucket - 1) / keys_per_bucket;
  // A fixed start state makes the seed sequence, and so the result, the same on every build.
  std::uint64_t state = 0x6173736574736565ULL;
  std::vector<HashParts> parts(keys.size());
  for (int attempt = 0; attempt < seed_attempts; ++attempt) {
    // A fresh result per attempt keeps a failed seed's partial displacements and slots from
    // carrying over.
    PerfectHash result;
    result.seed = next_seed(state);
    result.displacements.assign(bucket_count, Displacement{0, 0});
    result.slot_of_key.assign(keys.size(), 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The hash depends on the seed, so each new seed regroups the keys into different buckets
      // and slots.
      parts[i] = launcher::package::detail::split_hash(launcher::package::detail::asset_key_hash(keys[i], result.seed));
    }
    if (place_buckets(parts, result)) {
      return result;
    }
  }
  return std::nullopt;
}

}  // namespace asset_packer
