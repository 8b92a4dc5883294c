#include "launcher/update/listed_files.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "launcher/common/relative_name.hpp"
#include "launcher/update/records/manifest_path.hpp"

namespace launcher::update {

namespace {

// Whether the path is written as its key already: parts that are neither empty nor ".", between single "/".
bool written_as_key(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") return false;
    if (end == std::string_view::npos) return true;
    if (path[end] != '/') return false;
    start = end + 1;
  }
}

// The path's parts without "." joined with "/". Most manifests write their paths that way, so the key is
// then the path itself and nothing is copied; other keys are kept in `made`.
std::string_view key_of(const std::string& path, std::deque<std::string>& made) {
  if (written_as_key(path)) return path;
  std::string& key = made.emplace_back();
  for_each_name_part(path, [&key](std::string_view part) {
    if (part == ".") return;
    if (!key.empty()) key += '/';
    key += part;
  });
  return key;
}

bool at_cache_file(std::string_view key) {
  const std::string_view name = kCacheFileName;
  return key.starts_with(name) && (key.size() == name.size() || key[name.size()] == '/');
}

struct Group {
  std::size_t first;                    // index of its first entry
  bool cache_file;                      // at the cache file or below it
  std::optional<std::size_t> disagree;  // the first later entry that differs from the first
};

std::string contradiction_text(const ManifestFile& a, const ManifestFile& b) {
  return "записи манифеста " + a.path + " (хеш " + a.hash + ", размер " + std::to_string(a.size) + ") и " + b.path +
         " (хеш " + b.hash + ", размер " + std::to_string(b.size) + ") называют один файл с разным содержимым";
}

}  // namespace

ListedFiles list_files(std::vector<ManifestFile> entries) {
  std::deque<std::string> made;
  std::vector<Group> groups;
  {
    std::unordered_map<std::string_view, std::size_t> by_key;
    by_key.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string_view key = key_of(entries[i].path, made);
      const auto [it, fresh] = by_key.emplace(key, groups.size());
      if (fresh) {
        groups.push_back(Group{i, at_cache_file(key), std::nullopt});
        continue;
      }
      Group& group = groups[it->second];
      const ManifestFile& first = entries[group.first];
      if (!group.disagree &&
          (first.size != entries[i].size || !hash_equals_ignore_ascii_case(first.hash, entries[i].hash)))
        group.disagree = i;
    }
  }

  ListedFiles listed;
  listed.files.reserve(groups.size());
  for (const Group& group : groups) {
    if (group.cache_file) {
      listed.refused.push_back({entries[group.first].path, "путь " + entries[group.first].path +
                                                               " занят собственным файлом лаунчера " + kCacheFileName});
    } else if (group.disagree) {
      listed.refused.push_back(
          {entries[group.first].path, contradiction_text(entries[group.first], entries[*group.disagree])});
    } else {
      listed.files.push_back(std::move(entries[group.first]));
    }
  }
  return listed;
}

}  // namespace launcher::update
