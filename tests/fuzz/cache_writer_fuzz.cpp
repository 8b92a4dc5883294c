// The hash-cache writer against both readers: records built from the input (paths and hashes of any bytes,
// any sizes and times) are written one by one; the writer refuses exactly those with a text that is not
// UTF-8 or a time before 1970, and the text it writes reads back, with the fast and with the strict reader,
// as exactly the records it took.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "launcher/update/records/local_manifest_writer.hpp"
#include "launcher/update/records/records.hpp"
#include "launcher/update/records/simd_readers.hpp"
#include "launcher/update/records/strict_records.hpp"

using launcher::update::FileTime;
using launcher::update::LocalManifestFile;
using launcher::update::LocalManifestWriter;
namespace simd = launcher::update::simd;

namespace {

// Takes the input apart from its front; past its end every byte is 0.
class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  std::string text() {
    const std::size_t n = std::min<std::size_t>(byte(), bytes_.size());
    std::string out(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return out;
  }
  std::uint64_t u64() {
    unsigned char raw[8] = {};
    const std::size_t n = std::min<std::size_t>(8, bytes_.size());
    std::memcpy(raw, bytes_.data(), n);
    bytes_.remove_prefix(n);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | raw[i];
    return v;
  }

 private:
  unsigned char byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<unsigned char>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  std::string_view bytes_;
};

}  // namespace

// Each record: a length byte and the path, a length byte and the hash, the size and the time in 100-ns
// units since 1601 (eight bytes each, little-endian).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(fuzz::bytes_of(data, size));
  std::string text;
  LocalManifestWriter writer([&text](std::string_view piece) { text += piece; });
  std::vector<LocalManifestFile> written;
  while (!input.empty()) {
    LocalManifestFile r;
    r.path = input.text();
    r.hash = input.text();
    r.size = input.u64();
    r.modified = FileTime{static_cast<std::int64_t>(input.u64())};
    const bool writable =
        fuzz::valid_utf8(r.path) && fuzz::valid_utf8(r.hash) && r.modified.units >= launcher::update::kUnixEpochUnits;
    const bool added = writer.add(r).ok();
    fuzz::require(added == writable,
                  "the writer refuses exactly the records with a text not UTF-8 or a time before 1970");
    if (added) written.push_back(std::move(r));
  }
  writer.finish();

  auto strict = launcher::update::strict_read_local_manifest(text);
  fuzz::require(strict && strict.value() == written, "the strict reader reads back the records written");

  const std::string padded = text + std::string(simd::kPadding, ' ');
  std::vector<LocalManifestFile> fast;
  const bool read = simd::LocalManifestReader().read(
      std::string_view(padded.data(), text.size()), /*allow_empty=*/true, [&fast](const simd::CacheRecordView& r) {
        fast.push_back({std::string(r.path), std::string(r.hash), r.size, r.modified});
      });
  fuzz::require(read && fast == written, "the fast reader reads back the records written");
  return 0;
}
