/*
 * Reads the game manifest and the hash cache by building strict_json receiver trees and parsing
 * into them. A manifest is a record holding a version string and an array of file records. The
 * cache is a top-level array of local file records, whose modified time is a nested record of
 * seconds and nanoseconds. Each array element first appends a fresh entry to the output vector and
 * then binds its fields to it; on a refusal the partly filled result is dropped and only the
 * failure is returned.
 */
#include "launcher/update/records/strict_records.hpp"

#include <memory>

#include "launcher/update/records/strict_json.hpp"

namespace launcher::update {

namespace sj = strict_json;

namespace {

std::unique_ptr<sj::Value> manifest_file_into(ManifestFile& f) {
  return sj::record([&f] {
    sj::Fields fields;
    fields.push_back({"path", true, sj::string_into(f.path)});
    fields.push_back({"hash", true, sj::string_into(f.hash)});
    fields.push_back({"size", true, sj::u64_into(f.size)});
    return fields;
  });
}

// The time object {secs_since_epoch, nanos_since_epoch}, converted when it closes.
struct TimeTarget {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};

std::unique_ptr<sj::Value> file_time_into(FileTime& out) {
  // Both lambdas need the parts, and copies of both go into every RecordObject made from this
  // record, so the parts are shared.
  auto parts = std::make_shared<TimeTarget>();
  return sj::record(
      [parts] {
        sj::Fields fields;
        fields.push_back({"secs_since_epoch", true, sj::u64_into(parts->secs)});
        fields.push_back({"nanos_since_epoch", true, sj::u32_into(parts->nanos)});
        return fields;
      },
      [parts, &out] {
        // The time is converted only after both fields have arrived; a conversion that fails
        // refuses the record, and the parse fails with the record-rule text.
        auto t = file_time_from_unix(parts->secs, parts->nanos);
        if (!t) return false;
        out = t.value();
        return true;
      });
}

std::unique_ptr<sj::Value> local_manifest_file_into(LocalManifestFile& f) {
  return sj::record([&f] {
    sj::Fields fields;
    fields.push_back({"path", true, sj::string_into(f.path)});
    fields.push_back({"hash", true, sj::string_into(f.hash)});
    fields.push_back({"size", true, sj::u64_into(f.size)});
    fields.push_back({"modified", true, file_time_into(f.modified)});
    return fields;
  });
}

}  // namespace

Result<GameManifest> strict_read_game_manifest(std::string_view bytes) {
  GameManifest m;
  auto root = sj::record([&m] {
    sj::Fields fields;
    fields.push_back({"version", true, sj::string_into(m.version)});
    // Each element of files appends a new ManifestFile and binds its fields to it.
    fields.push_back({"files", true, sj::array_of([&m] { return manifest_file_into(m.files.emplace_back()); })});
    return fields;
  });
  if (auto st = sj::parse(bytes, *root); !st) return Fail(st.error());
  return m;
}

Result<std::vector<LocalManifestFile>> strict_read_local_manifest(std::string_view text) {
  std::vector<LocalManifestFile> records;
  auto root = sj::array_of([&records] { return local_manifest_file_into(records.emplace_back()); });
  if (auto st = sj::parse(text, *root); !st) return Fail(st.error());
  return records;
}

}  // namespace launcher::update
