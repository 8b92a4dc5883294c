#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The page's files, compiled into the executable by the asset packer: each one a brotli stream under its
// path inside the page folder ("/index.html", "/assets/..."), found through a perfect hash built at
// build time.
namespace launcher::package {

struct Asset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
  std::uint64_t plain_size;
};

// The asset stored under exactly this key, or nullptr. Allocates nothing: one hash of the key, one slot
// read and one key comparison.
const Asset* find_asset(std::string_view key) noexcept;

// Every asset, in slot order.
std::span<const Asset> all_assets();

// "'sha256-" + base64(SHA-256 of the plain bytes) + "'" for every script asset, ordered by key.
std::span<const std::string_view> script_hashes();

// The plain bytes of an asset; nothing when its stream does not decode to exactly plain_size bytes.
std::optional<std::string> decompress_asset(const Asset& asset);

namespace detail {

// One displacement pair per bucket of the perfect hash (compress, hash and displace).
struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetTable {
  std::span<const Asset> slots;
  std::span<const Displacement> displacements;
  std::uint64_t seed;
  std::span<const std::string_view> script_hashes;
};

// Defined by the generated page_assets.cpp.
extern const AssetTable page_asset_table;

// FNV-1a (64 bit) over the seed's eight bytes and then the key, finished with the MurmurHash3 mixer so
// that the three parts taken from it below are independent enough.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) noexcept {
  constexpr std::uint64_t prime = 0x100000001b3ULL;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int shift = 0; shift < 64; shift += 8) {
    h = (h ^ ((seed >> shift) & 0xFF)) * prime;
  }
  for (char c : key) {
    h = (h ^ static_cast<std::uint8_t>(c)) * prime;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The three 21-bit parts of a key's hash: g picks the bucket, f1 and f2 feed the displacement.
struct HashParts {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr HashParts split_hash(std::uint64_t h) noexcept {
  constexpr std::uint64_t mask = (1ULL << 21) - 1;
  return {static_cast<std::uint32_t>((h >> 42) & mask), static_cast<std::uint32_t>((h >> 21) & mask),
          static_cast<std::uint32_t>(h & mask)};
}

constexpr std::size_t displaced_slot(const HashParts& parts, const Displacement& d, std::size_t slots) noexcept {
  const std::uint64_t mixed = std::uint64_t{d.d2} + std::uint64_t{parts.f1} * d.d1 + parts.f2;
  return static_cast<std::size_t>(mixed % slots);
}

// The slot of a key in a table of `slots` entries with the given seed and displacements (not empty).
constexpr std::size_t asset_slot(std::string_view key, std::uint64_t seed, std::span<const Displacement> displacements,
                                 std::size_t slots) noexcept {
  const HashParts parts = split_hash(asset_key_hash(key, seed));
  return displaced_slot(parts, displacements[parts.g % displacements.size()], slots);
}

}  // namespace detail
}  // namespace launcher::package
