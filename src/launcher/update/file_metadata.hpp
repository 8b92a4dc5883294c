#pragma once
// A file's size, kind and last-write time, read from the file system.
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "base/result.hpp"
#include "launcher/update/records/records.hpp"

namespace launcher::update {

struct FileMetadata {
  std::uint64_t size = 0;
  FileTime modified;
  bool is_directory = false;
  bool is_regular = false;
};

// Follows links. The failure text is the operating system's error text.
Result<FileMetadata> read_metadata(const std::filesystem::path& p);
Result<FileMetadata> read_metadata(const char* p);

// A stat time (since the Unix epoch) as a file time; nanoseconds are cut to whole 100-ns units.
FileTime file_time_from_timespec(const struct timespec& ts);

}  // namespace launcher::update
