// The game manifest reader: its fast reader accepts only what the strict reader accepts, with the same
// values, whatever the bytes after the text; whatever the public reader accepts holds valid UTF-8 texts,
// reads the same after passing through another JSON parser, and reads back the same from its plain form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "launcher/update/records/records.hpp"
#include "launcher/update/records/simd_readers.hpp"
#include "launcher/update/records/strict_records.hpp"

using launcher::update::GameManifest;
using launcher::update::read_game_manifest;
using launcher::update::strict_read_game_manifest;

namespace {

bool same(const GameManifest& a, const GameManifest& b) {
  if (a.version != b.version || a.files.size() != b.files.size()) return false;
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    const auto &x = a.files[i], &y = b.files[i];
    if (x.path != y.path || x.hash != y.hash || x.size != y.size) return false;
  }
  return true;
}

std::string plain_form(const GameManifest& m) {
  auto files = nlohmann::ordered_json::array();
  for (const auto& f : m.files) files.push_back({{"path", f.path}, {"hash", f.hash}, {"size", f.size}});
  return nlohmann::ordered_json{{"version", m.version}, {"files", std::move(files)}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::bytes_of(data, size);
  const auto strict = strict_read_game_manifest(bytes);
  for (const std::string_view padding : fuzz::kPaddings) {
    const std::string padded = fuzz::padded(bytes, padding, launcher::update::simd::kPadding);
    const auto fast = launcher::update::simd::read_game_manifest(std::string_view(padded.data(), size));
    fuzz::require(!fast || (strict && same(*fast, strict.value())),
                  "the fast reader accepts only what the strict reader accepts, with the same values");
  }

  auto manifest = read_game_manifest(bytes);
  if (!manifest) return 0;

  fuzz::require(fuzz::valid_utf8(manifest->version), "the version is valid UTF-8");
  for (const auto& f : manifest->files)
    fuzz::require(fuzz::valid_utf8(f.path) && fuzz::valid_utf8(f.hash), "paths and hashes are valid UTF-8");

  const auto again = fuzz::reformatted(bytes);
  fuzz::require(again.has_value(), "an accepted manifest is JSON");
  auto reread = read_game_manifest(*again);
  fuzz::require(reread && same(reread.value(), manifest.value()), "the manifest reads the same after reformatting");

  auto plain = read_game_manifest(plain_form(manifest.value()));
  fuzz::require(plain && same(plain.value(), manifest.value()), "the manifest reads back from its plain form");
  return 0;
}
