#pragma once
// Entry names exactly as the central directory stores them, and each entry's general-purpose bit flags.
// libzip turns a NUL inside a name into a blank before it hands the name out, so the name rule reads the
// directory's records itself; libzip hands out no flags (the LZMA decoder needs bit 1).
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher::update {

// The name bytes of every entry, by libzip's entry index, kept in one block, and the entry's flags.
class StoredNames {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(bytes_).substr(begin, ends_[index] - begin);
  }
  // The general-purpose bit flags of the entry's central directory record.
  std::uint16_t flags(std::size_t index) const { return flags_[index]; }
  void add(std::string_view name, std::uint16_t flags) {
    bytes_.append(name);
    ends_.push_back(bytes_.size());
    flags_.push_back(flags);
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint16_t> flags_;
};

// Reads the central directory of `archive` once more from `fd`, the file that libzip reads: the end record
// (or its Zip64 form) says where the directory starts. Every record is bounded by the directory, and the
// directory by the file. A record's name must be the one libzip gives its entry (NULs as blanks, or the
// Info-ZIP Unicode Path that libzip takes in its place), so the names belong to libzip's entries index for
// index; an archive whose directory cannot be matched so fails with libzip's "inconsistent" text.
// Reading leaves the file position alone.
Result<StoredNames> read_stored_names(zip_t* archive, int fd);

}  // namespace launcher::update
