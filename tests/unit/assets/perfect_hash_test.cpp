/*
 * Tests build_perfect_hash against the lookup's asset_slot. For each key set, the slot the builder
 * records for a key must be the slot the lookup computes, and all slots must be distinct and below
 * the key count. Building twice must give the same seed and slots, and empty or duplicated key
 * sets must be refused.
 */
#include "perfect_hash.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using asset_packer::build_perfect_hash;
using launcher::package::detail::asset_slot;

// Returns n distinct keys shaped like built asset names, alternating between .css and .js.
std::vector<std::string> page_like_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    keys.push_back("/assets/chunk-" + std::to_string(i) + (i % 2 ? ".js" : ".css"));
  }
  return keys;
}

TEST(PerfectHash, SendsEveryKeyToItsOwnSlotAsTheLookupComputesIt) {
  const std::vector<std::vector<std::string>> sets = {
      {"/index.html"},
      {"/index.html", "/INDEX.HTML"},
      {"/a", "/b", "/c", "/d", "/e", "/f", "/g"},
      {"", "/", "//", "/index.html", "index.html"},
      page_like_keys(100),
      page_like_keys(2000),
  };
  for (const auto& keys : sets) {
    SCOPED_TRACE(keys.size());
    const auto hash = build_perfect_hash(keys);
    ASSERT_TRUE(hash.has_value());
    // One displacement per five keys, rounded up: 1 key gives 1, 7 keys give 2, 2000 keys give
    // 400.
    EXPECT_EQ(hash->displacements.size(), (keys.size() + 4) / 5);
    std::set<std::size_t> used;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::size_t slot = asset_slot(keys[i], hash->seed, hash->displacements, keys.size());
      EXPECT_EQ(slot, hash->slot_of_key[i]) << keys[i];
      EXPECT_LT(slot, keys.size());
      used.insert(slot);
    }
    // n distinct slots, each below n, means the keys fill every slot exactly once.
    EXPECT_EQ(used.size(), keys.size());
  }
}

TEST(PerfectHash, IsTheSameForTheSameKeys) {
  const auto keys = page_like_keys(50);
  const auto first = build_perfect_hash(keys);
  const auto second = build_perfect_hash(keys);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->seed, second->seed);
  EXPECT_EQ(first->slot_of_key, second->slot_of_key);
}

TEST(PerfectHash, RefusesEmptyAndDuplicatedKeySets) {
  const std::vector<std::vector<std::string>> sets = {{}, {"/a", "/a"}, {"/a", "/b", "/a"}};
  for (const auto& keys : sets) {
    EXPECT_FALSE(build_perfect_hash(keys).has_value()) << keys.size();
  }
}

}  // namespace
