#pragma once
// The pretty form of the hash cache, written one record at a time into a sink that takes the text in
// pieces, so that a cache of any size is never held whole.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "launcher/update/records/records.hpp"

namespace launcher::update {

class LocalManifestWriter {
 public:
  // Receives the text in order, in pieces of about 64 KiB.
  using Sink = std::function<void(std::string_view)>;
  explicit LocalManifestWriter(Sink sink);

  // Appends one record. Fails, writing nothing, for a time before 1970-01-01 UTC or a text that is not
  // UTF-8; the writer can go on with the next record.
  Status add(std::string_view path, std::string_view hash, std::uint64_t size, FileTime modified);
  Status add(const LocalManifestFile& record) { return add(record.path, record.hash, record.size, record.modified); }

  // Closes the array ("[]" when no record was added) and hands the rest of the text to the sink.
  void finish();

 private:
  void flush_if_full();

  Sink sink_;
  std::string pending_;
  bool any_ = false;
};

}  // namespace launcher::update
