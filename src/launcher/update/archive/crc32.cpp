/*
 * Continues a CRC-32 over a span through ISA-L; an empty span returns crc unchanged without
 * calling the library.
 */
#include "launcher/update/archive/crc32.hpp"

#include <isa-l/crc.h>

namespace launcher::update {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const unsigned char> bytes) {
  if (bytes.empty()) return crc;
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

}  // namespace launcher::update
