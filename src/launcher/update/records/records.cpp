#include "launcher/update/records/records.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "launcher/update/records/strict_json.hpp"

namespace launcher::update {

namespace sj = strict_json;

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kNanosPerUnit = 100;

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
  auto parts = std::make_shared<TimeTarget>();
  return sj::record(
      [parts] {
        sj::Fields fields;
        fields.push_back({"secs_since_epoch", true, sj::u64_into(parts->secs)});
        fields.push_back({"nanos_since_epoch", true, sj::u32_into(parts->nanos)});
        return fields;
      },
      [parts, &out] {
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

Result<FileTime> file_time_from_unix(std::uint64_t secs, std::uint64_t nanos) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t carry = nanos / kNanosPerSecond;
  if (secs > std::numeric_limits<std::uint64_t>::max() - carry) return Fail("file time out of range");
  secs += carry;
  std::uint64_t rest_units = (nanos % kNanosPerSecond) / kNanosPerUnit;
  std::uint64_t room = kMax - static_cast<std::uint64_t>(kUnixEpochUnits) - rest_units;
  if (secs > room / kUnitsPerSecond) return Fail("file time out of range");
  return FileTime{static_cast<std::int64_t>(secs * kUnitsPerSecond + rest_units +
                                            static_cast<std::uint64_t>(kUnixEpochUnits))};
}

Result<UnixTime> unix_time_of(FileTime t) {
  if (t.units < kUnixEpochUnits) return Fail("file time before 1970-01-01 00:00:00 UTC cannot be written");
  auto since = static_cast<std::uint64_t>(t.units - kUnixEpochUnits);
  return UnixTime{since / kUnitsPerSecond, static_cast<std::uint32_t>(since % kUnitsPerSecond * kNanosPerUnit)};
}

Result<GameManifest> read_game_manifest(std::string_view bytes) {
  GameManifest m;
  auto root = sj::record([&m] {
    sj::Fields fields;
    fields.push_back({"version", true, sj::string_into(m.version)});
    fields.push_back({"files", true, sj::array_of([&m] { return manifest_file_into(m.files.emplace_back()); })});
    return fields;
  });
  if (auto st = sj::parse(bytes, *root); !st) return Fail(st.error());
  return m;
}

Result<std::vector<LocalManifestFile>> read_local_manifest(std::string_view text) {
  std::vector<LocalManifestFile> records;
  auto root = sj::array_of([&records] { return local_manifest_file_into(records.emplace_back()); });
  if (auto st = sj::parse(text, *root); !st) return Fail(st.error());
  return records;
}

Result<std::string> write_local_manifest(const std::vector<LocalManifestFile>& records) {
  auto doc = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    auto t = unix_time_of(r.modified);
    if (!t) return Fail(t.error());
    nlohmann::ordered_json modified;
    modified["secs_since_epoch"] = t->secs;
    modified["nanos_since_epoch"] = t->nanos;
    nlohmann::ordered_json rec;
    rec["path"] = r.path;
    rec["hash"] = r.hash;
    rec["size"] = r.size;
    rec["modified"] = std::move(modified);
    doc.push_back(std::move(rec));
  }
  try {
    return doc.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(std::string(e.what()));  // a text that is not UTF-8
  }
}

}  // namespace launcher::update
