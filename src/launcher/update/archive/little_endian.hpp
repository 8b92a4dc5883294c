#pragma once
// Little-endian numbers in archive and stream structures (ZIP records, XZ indexes, Zstandard magic
// numbers), read from bytes that need not be aligned.
#include <cstdint>

namespace launcher::update {

inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) { return le16(p) | (std::uint32_t{le16(p + 2)} << 16); }
inline std::uint64_t le64(const unsigned char* p) { return le32(p) | (std::uint64_t{le32(p + 4)} << 32); }

}  // namespace launcher::update
