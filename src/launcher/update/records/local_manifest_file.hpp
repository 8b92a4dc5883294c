#pragma once
// Reading the hash cache file "local_manifest.json" straight into a CacheMap, streamed in pieces so that
// its text is never held whole.
#include <filesystem>

#include "base/result.hpp"
#include "launcher/update/records/cache_map.hpp"

namespace launcher::update {

// Blocking. The records of the file in file order, each entered under its path (a later one replacing an
// earlier one), with the reading rules of read_local_manifest: a file that read_local_manifest would refuse
// on its whole text fails here too. The failure text is the operating system's for a file that cannot be
// read, otherwise the strict reader's.
Result<CacheMap> read_local_manifest_file(const std::filesystem::path& p);

}  // namespace launcher::update
