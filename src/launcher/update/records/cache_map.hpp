#pragma once
// The hash cache in memory: its records keyed by their `path` text, matched exactly (byte for byte). Built
// compactly for large caches: every path and hash lives in one arena of text blocks, the records hold views
// into it, and the index is an open-addressing table of record numbers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/update/records/records.hpp"

namespace launcher::update {

// One record as the map holds it; the views live as long as the map.
struct CachedFile {
  std::string_view path;
  std::string_view hash;
  std::uint64_t size = 0;
  FileTime modified;
};

class CacheMap {
 public:
  class Builder;
  CacheMap() = default;
  CacheMap(CacheMap&&) noexcept = default;
  CacheMap& operator=(CacheMap&&) noexcept = default;

  // Enters a record under its path; a later record with the same path replaces the earlier one.
  void insert(std::string_view path, std::string_view hash, std::uint64_t size, FileTime modified);
  void insert(const LocalManifestFile& record) { insert(record.path, record.hash, record.size, record.modified); }

  // Room for this many records without growing the index.
  void reserve(std::size_t records);

  std::optional<CachedFile> find(std::string_view path) const;
  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

 private:
  struct Record {
    const char* text = nullptr;  // the path, followed directly by the hash
    std::size_t path_size = 0;
    std::size_t hash_size = 0;
    std::uint64_t size = 0;
    FileTime modified;
    std::string_view path() const { return {text, path_size}; }
    std::string_view hash() const { return {text + path_size, hash_size}; }
  };
  const char* store(std::string_view a, std::string_view b);
  std::size_t slot_of(std::string_view path, std::uint32_t tag) const;
  void grow_index(std::size_t slots);
  // Enters records_[r] into the index, in its place or in the place of a record with the same path.
  void index(std::uint32_t r, std::uint32_t tag);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_free_ = nullptr;
  std::size_t block_left_ = 0;
  std::vector<Record> records_;
  // Each slot: the low 32 bits of the path's hash (which also place it), then the record number + 1;
  // 0 marks a free slot. Growing and probing need no path but the one looked for.
  std::vector<std::uint64_t> slots_;
  std::size_t live_ = 0;  // records that the index names; a replaced record stays behind unnamed
};

// Builds a map from many records in file order, as insert() one by one would, but enters them into the
// index only at the end, each looked up ahead of its turn: a large index is mostly not in the processor's
// caches, and one lookup at a time would wait for memory at every record.
class CacheMap::Builder {
 public:
  void reserve(std::size_t records);
  void add(std::string_view path, std::string_view hash, std::uint64_t size, FileTime modified);
  // Takes over the records of `later`, which follow this builder's in file order.
  void append(Builder&& later);
  CacheMap finish() &&;

 private:
  CacheMap map_;
  std::vector<std::uint32_t> tags_;
};

// The map of Part "load the cache": each record entered under its path, in file order.
CacheMap index_local_manifest(const std::vector<LocalManifestFile>& records);

}  // namespace launcher::update
