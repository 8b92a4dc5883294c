#pragma once
// The files that a manifest lists. Its entries name one file when their paths have the same parts ("a/b",
// "a//b", "a/./b" and "a\b" all name a/b), so they are grouped by those parts once, before anything looks
// at the disk, and every later step works on the groups: one check, at most one download, one share of
// the totals and one cache record per file.
#include <string>
#include <vector>

#include "launcher/update/records/records.hpp"

namespace launcher::update {

// The launcher's own file at the top of the game folder.
inline constexpr const char* kCacheFileName = "local_manifest.json";

// A file that the run leaves alone as one whose check failed: it is neither downloaded nor recorded, and
// the clean-up keeps it.
struct RefusedFile {
  std::string path;  // the manifest path of its first entry
  std::string text;  // why, for the check-failure line
};

struct ListedFiles {
  // One entry per file, the first of its group, in the order of the groups' first entries.
  std::vector<ManifestFile> files;
  // Files that the manifest contradicts itself about (entries that differ in hash, ignoring ASCII case,
  // or in size), and entries at the cache file or below it, which name no game file.
  std::vector<RefusedFile> refused;
};

// Groups the entries, which must all stay inside the game folder. Names are compared as Linux compares
// them, exactly; a Windows build would fold letter case here.
ListedFiles list_files(std::vector<ManifestFile> entries);

}  // namespace launcher::update
