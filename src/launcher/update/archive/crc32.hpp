#pragma once
// The ZIP format's CRC-32 (the one zlib's crc32 computes), by ISA-L, which folds with carry-less
// multiplication where the processor has it.
#include <cstdint>
#include <span>

namespace launcher::update {

inline constexpr std::uint32_t kCrc32Initial = 0;

// The CRC-32 of everything before `bytes` (`crc`) continued over `bytes`.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const unsigned char> bytes);

}  // namespace launcher::update
