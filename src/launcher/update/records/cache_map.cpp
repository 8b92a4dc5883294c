#include "launcher/update/records/cache_map.hpp"

#include <cstring>
#include <functional>

namespace launcher::update {

namespace {
constexpr std::size_t kBlockSize = 256 * 1024;
}  // namespace

const char* CacheMap::store(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() + b.size();
  char* at = nullptr;
  if (n <= block_left_) {
    at = block_free_;
    block_free_ += n;
    block_left_ -= n;
  } else if (n > kBlockSize / 4) {
    // A long text gets a block of its own; the current block stays open for the short ones.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(n));
    at = blocks_.back().get();
  } else {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    at = blocks_.back().get();
    block_free_ = at + n;
    block_left_ = kBlockSize - n;
  }
  if (!a.empty()) std::memcpy(at, a.data(), a.size());
  if (!b.empty()) std::memcpy(at + a.size(), b.data(), b.size());
  return at;
}

// The slot that holds `path`, or the free slot where it belongs. The table is never full.
std::size_t CacheMap::slot_of(std::string_view path) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(path) & mask;; i = (i + 1) & mask) {
    const std::uint32_t r = slots_[i];
    if (r == 0 || records_[r - 1].path() == path) return i;
  }
}

void CacheMap::grow_index() {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  for (std::uint32_t r : old) {
    if (r != 0) slots_[slot_of(records_[r - 1].path())] = r;
  }
}

void CacheMap::insert(std::string_view path, std::string_view hash, std::uint64_t size, FileTime modified) {
  // At most half full, so that lookups stay short.
  if ((records_.size() + 1) * 2 > slots_.size()) grow_index();
  const std::size_t slot = slot_of(path);
  const char* text = store(path, hash);
  const Record record{text, path.size(), hash.size(), size, modified};
  if (slots_[slot] != 0) {
    records_[slots_[slot] - 1] = record;
    return;
  }
  records_.push_back(record);
  slots_[slot] = static_cast<std::uint32_t>(records_.size());
}

std::optional<CachedFile> CacheMap::find(std::string_view path) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t r = slots_[slot_of(path)];
  if (r == 0) return std::nullopt;
  const Record& record = records_[r - 1];
  return CachedFile{record.path(), record.hash(), record.size, record.modified};
}

CacheMap index_local_manifest(const std::vector<LocalManifestFile>& records) {
  CacheMap map;
  for (const LocalManifestFile& record : records) map.insert(record);
  return map;
}

}  // namespace launcher::update
