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
  CacheMap() = default;
  CacheMap(CacheMap&&) noexcept = default;
  CacheMap& operator=(CacheMap&&) noexcept = default;

  // Enters a record under its path; a later record with the same path replaces the earlier one.
  void insert(std::string_view path, std::string_view hash, std::uint64_t size, FileTime modified);
  void insert(const LocalManifestFile& record) { insert(record.path, record.hash, record.size, record.modified); }

  std::optional<CachedFile> find(std::string_view path) const;
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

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
  std::size_t slot_of(std::string_view path) const;
  void grow_index();

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_free_ = nullptr;
  std::size_t block_left_ = 0;
  std::vector<Record> records_;
  std::vector<std::uint32_t> slots_;  // record number + 1; 0 marks a free slot
};

// The map of Part "load the cache": each record entered under its path, in file order.
CacheMap index_local_manifest(const std::vector<LocalManifestFile>& records);

}  // namespace launcher::update
