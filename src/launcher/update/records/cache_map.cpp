/*
 * Stores each record's path and hash back to back in arena blocks. Records sit in a vector, and an
 * open-addressing table of 64-bit slots, kept at most half full and probed linearly, names them by
 * number. insert enters records one at a time. Builder only collects records and tags, then finish
 * sizes the table once and indexes them all. A replaced record and its text stay behind, unnamed.
 */
#include "launcher/update/records/cache_map.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace launcher::update {

namespace {
constexpr std::size_t kBlockSize = 256 * 1024;
}  // namespace

// Returns the start of a and b copied back to back, with no terminator. A text fitting the current
// block is taken from it; a text over a quarter block (64 KiB) gets its own exact-size block; any
// other text starts a fresh block, leaving the old one's rest unused.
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

namespace {

// Only the low 32 bits are kept; they pick the home slot and are compared before the path, so most
// mismatches skip the string comparison.
std::uint32_t tag_of(std::string_view path) { return static_cast<std::uint32_t>(std::hash<std::string_view>{}(path)); }
// Record numbers are stored plus one, so that 0 can mean a free slot.
std::uint32_t record_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
std::uint32_t tag_in(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }

}  // namespace

// The slot that holds `path`, or the free slot where it belongs. The table is never full.
std::size_t CacheMap::slot_of(std::string_view path, std::uint32_t tag) const {
  const std::size_t mask = slots_.size() - 1;
  // The mask wrap needs a power-of-two table size; the loop ends because a free slot always
  // exists.
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0 || (tag_in(slot) == tag && records_[record_of(slot) - 1].path() == path)) return i;
  }
}

// Old slots are placed by their stored tag alone, with no path comparison, since they already name
// distinct paths.
void CacheMap::grow_index(std::size_t slots) {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t i = tag_in(slot) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// Starts at 64 slots and doubles until at least twice the record count; it never shrinks. For
// example, reserve(100) on an empty map gives 256, because 128 < 200.
void CacheMap::reserve(std::size_t records) {
  records_.reserve(records);
  std::size_t slots = slots_.empty() ? 64 : slots_.size();
  records = std::max(records, live_);
  while (slots < records * 2) slots *= 2;
  if (slots != slots_.size()) grow_index(slots);
}

// A later record with an already indexed path takes over that slot, so it wins, and live_ is
// unchanged.
void CacheMap::index(std::uint32_t r, std::uint32_t tag) {
  const std::size_t slot = slot_of(records_[r].path(), tag);
  if (slots_[slot] == 0) ++live_;
  slots_[slot] = std::uint64_t{tag} << 32 | (r + 1);
}

void CacheMap::insert(std::string_view path, std::string_view hash, std::uint64_t size, FileTime modified) {
  // At most half full, so that lookups stay short.
  if ((live_ + 1) * 2 > slots_.size()) grow_index(slots_.empty() ? 64 : slots_.size() * 2);
  const std::uint32_t tag = tag_of(path);
  const std::size_t slot = slot_of(path, tag);
  // The text is stored even for a replacement; the old text stays in the arena.
  const Record record{store(path, hash), path.size(), hash.size(), size, modified};
  if (slots_[slot] != 0) {
    records_[record_of(slots_[slot]) - 1] = record;
    return;
  }
  records_.push_back(record);
  slots_[slot] = std::uint64_t{tag} << 32 | static_cast<std::uint32_t>(records_.size());
  ++live_;
}

void CacheMap::Builder::reserve(std::size_t records) {
  map_.records_.reserve(records);
  tags_.reserve(records);
}

void CacheMap::Builder::add(std::string_view path, std::string_view hash, std::uint64_t size, FileTime modified) {
  map_.records_.push_back(Record{map_.store(path, hash), path.size(), hash.size(), size, modified});
  tags_.push_back(tag_of(path));
}

// The blocks are moved, and the arrays themselves stay where they are, so the copied records'
// pointers remain valid. Resetting `later` drops its free-space pointer into a block this map now
// owns.
void CacheMap::Builder::append(Builder&& later) {
  CacheMap& from = later.map_;
  map_.records_.insert(map_.records_.end(), from.records_.begin(), from.records_.end());
  tags_.insert(tags_.end(), later.tags_.begin(), later.tags_.end());
  for (auto& block : from.blocks_) map_.blocks_.push_back(std::move(block));  // the records' texts stay where they are
  later = Builder();
}

// Each step prefetches the home slot of the record 16 ahead; this is only a hint and leaves the
// result unchanged.
CacheMap CacheMap::Builder::finish() && {
  constexpr std::size_t kAhead = 16;
  const std::size_t n = map_.records_.size();
  map_.reserve(n);
  // Read after reserve, which may have grown the table.
  const std::size_t mask = map_.slots_.size() - 1;
  for (std::size_t r = 0; r < n; ++r) {
    if (r + kAhead < n) __builtin_prefetch(&map_.slots_[tags_[r + kAhead] & mask]);
    map_.index(static_cast<std::uint32_t>(r), tags_[r]);
  }
  tags_ = {};
  return std::move(map_);
}

std::optional<CachedFile> CacheMap::find(std::string_view path) const {
  // With no table yet, the mask would wrap, so the lookup stops here.
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t slot = slots_[slot_of(path, tag_of(path))];
  if (slot == 0) return std::nullopt;
  const Record& record = records_[record_of(slot) - 1];
  return CachedFile{record.path(), record.hash(), record.size, record.modified};
}

// Duplicate paths resolve as in insert: the later record wins.
CacheMap index_local_manifest(const std::vector<LocalManifestFile>& records) {
  CacheMap::Builder map;
  map.reserve(records.size());
  for (const LocalManifestFile& r : records) map.add(r.path, r.hash, r.size, r.modified);
  return std::move(map).finish();
}

}  // namespace launcher::update
