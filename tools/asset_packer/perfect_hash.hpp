#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package/asset_table.hpp"

namespace asset_packer {

// A perfect hash over a set of keys for launcher::package::detail::asset_slot: with `seed` and
// `displacements`, key i lands in slot slot_of_key[i], and no two keys share a slot.
struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<launcher::package::detail::Displacement> displacements;
  std::vector<std::size_t> slot_of_key;
};

// Builds the hash with one bucket per five keys. Deterministic: the same keys give the same result.
// Nothing for an empty or duplicated key set.
std::optional<PerfectHash> build_perfect_hash(std::span<const std::string> keys);

}  // namespace asset_packer
