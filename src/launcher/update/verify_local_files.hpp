#pragma once
// The verification stage of a manifest synchronisation: decides for every listed file whether the local
// copy is up to date, must be downloaded, or failed its check, and reports "hashing_progress".
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "launcher/update/events/update_events.hpp"
#include "launcher/update/records/cache_map.hpp"
#include "launcher/update/records/records.hpp"
#include "launcher/update/sha256.hpp"

namespace launcher::update {

// Hashes a file open for reading; calculate_file_hash unless a test puts another in.
using HashFile = Result<std::string> (*)(int fd);

// The outcome of one check.
struct UpToDate {};
struct NeedsDownload {
  ManifestFile entry;
};
struct CheckFailed {
  std::string path;  // the manifest path of the file
  std::string text;
};
using CheckOutcome = std::variant<UpToDate, NeedsDownload, CheckFailed>;

// Writes the line of a failed check, "Ошибка при проверке файла: <text>", on the standard error stream.
void report_check_failure(const std::string& text);

// One check, blocking (it runs on the blocking pool): adds the entry's size to `verified_bytes` exactly
// once, whatever the outcome (the count stops at the largest value, as the total does), and never throws.
// `cache` may be null.
CheckOutcome check_local_file(const std::filesystem::path& game_dir, const ManifestFile& entry, const CacheMap* cache,
                              std::atomic<std::uint64_t>& verified_bytes, HashFile hash_file = calculate_file_hash);

// Emits "hashing_progress" every 100 ms (the first at once) until all bytes are counted, then 100 once
// more. Fails when an event cannot be emitted.
asio::awaitable<Status> report_hashing_progress(AppHandle app,
                                                std::shared_ptr<std::atomic<std::uint64_t>> verified_bytes,
                                                std::uint64_t total);

struct VerifiedFiles {
  std::vector<ManifestFile> to_download;  // in the order in which their checks finished
  std::vector<std::string> failed;        // manifest paths whose check failed: left untouched, and unverified
};

// Checks every listed file; the entries and the cache map are shared read-only with the checks. Fails when
// the progress reporter failed, or with "background task failed" when a check worker ended by an
// exception; it ends in every case, with every check finished.
asio::awaitable<Result<VerifiedFiles>> verify_local_files(AppHandle app, std::filesystem::path game_dir,
                                                          std::shared_ptr<const std::vector<ManifestFile>> entries,
                                                          std::shared_ptr<const CacheMap> cache, std::uint64_t total,
                                                          HashFile hash_file = calculate_file_hash);

}  // namespace launcher::update
