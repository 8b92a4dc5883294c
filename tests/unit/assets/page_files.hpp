/*
 * Reads each regular file under the folder named by PAGE_DIST_DIR, recursively and in binary. Each
 * file is keyed by "/" plus its path relative to that folder, with forward slashes, and maps to
 * its whole contents; the map keeps the keys sorted.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

// The built page folder on disk, read whole: key ("/assets/...") to bytes.
inline std::map<std::string, std::string> read_page_folder() {
  const std::filesystem::path folder = PAGE_DIST_DIR;
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      files["/" + entry.path().lexically_relative(folder).generic_string()] =
          std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
  }
  return files;
}
