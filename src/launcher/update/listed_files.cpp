#include "launcher/update/listed_files.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "launcher/common/relative_name.hpp"
#include "launcher/update/records/manifest_path.hpp"

namespace launcher::update {

namespace {

// Whether the path is written as its key already: parts that are neither empty nor ".", between single "/".
bool written_as_key(std::string_view path) {
  constexpr auto npos = std::string_view::npos;
  if (path.empty() || path == "." || path.front() == '/' || path.back() == '/') return false;
  if (path.starts_with("./") || path.ends_with("/.")) return false;
  return path.find('\\') == npos && path.find("//") == npos && path.find("/./") == npos;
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
  std::vector<std::string_view> keys;  // of each group
  groups.reserve(entries.size());
  keys.reserve(entries.size());
  // An open-addressing table at most half full: each slot holds the low 32 bits of a key's hash, which
  // also place it, and the group number + 1; 0 is a free slot. No allocation per entry, as a manifest of
  // a million files takes a node-based map longer to fill than to read the manifest.
  std::size_t slots = 64;
  while (slots < entries.size() * 2) slots *= 2;
  std::vector<std::uint64_t> table(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view key = key_of(entries[i].path, made);
    const auto tag = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
    std::size_t at = tag & mask;
    while (table[at] != 0 && (table[at] >> 32 != tag || keys[(table[at] & 0xffffffffu) - 1] != key))
      at = (at + 1) & mask;
    if (table[at] == 0) {
      table[at] = std::uint64_t{tag} << 32 | (groups.size() + 1);
      groups.push_back(Group{i, at_cache_file(key), std::nullopt});
      keys.push_back(key);
      continue;
    }
    Group& group = groups[(table[at] & 0xffffffffu) - 1];
    const ManifestFile& first = entries[group.first];
    if (!group.disagree &&
        (first.size != entries[i].size || !hash_equals_ignore_ascii_case(first.hash, entries[i].hash)))
      group.disagree = i;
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
