/*
 * Reads the generated page-asset table: exact-key lookup through its perfect hash, and brotli
 * decoding of an asset into its plain bytes.
 */
#include "package/asset_table.hpp"

#include <brotli/decode.h>

namespace launcher::package {

const Asset* find_asset(std::string_view key) noexcept {
  const detail::AssetTable& table = detail::page_asset_table;
  // asset_slot takes a modulo by both sizes, so an empty table is answered before it is called.
  if (table.slots.empty() || table.displacements.empty()) {
    return nullptr;
  }
  const Asset& candidate = table.slots[detail::asset_slot(key, table.seed, table.displacements, table.slots.size())];
  // The hash places any key, known or not, in some slot, so the stored key must match.
  return candidate.key == key ? &candidate : nullptr;
}

std::span<const Asset> all_assets() { return detail::page_asset_table.slots; }

std::span<const std::string_view> script_hashes() { return detail::page_asset_table.script_hashes; }

std::optional<std::string> decompress_asset(const Asset& asset) {
  std::string plain(static_cast<std::size_t>(asset.plain_size), '\0');
  std::size_t decoded = plain.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                                             reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain.size()) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace launcher::package
