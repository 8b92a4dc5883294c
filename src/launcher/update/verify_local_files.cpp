#include "launcher/update/verify_local_files.hpp"

#include <cerrno>

#include "launcher/common/output_tree.hpp"
#include "base/os_error.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/runtime.hpp"
#include "launcher/update/records/file_metadata.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/records/sha256.hpp"

namespace launcher::update {

namespace {

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
using StatusChannel = asio::experimental::concurrent_channel<void(asio::error_code, Status)>;
using DoneChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

constexpr auto kReportPeriod = std::chrono::milliseconds(100);
constexpr std::size_t kMaxChecks = 16;
constexpr const char* kCheckFailedLine = "Ошибка при проверке файла: ";

CheckOutcome compare_hash(const std::string& hash, ManifestFile& entry) {
  if (hash_equals_ignore_ascii_case(hash, entry.hash)) return UpToDate{};
  return NeedsDownload{std::move(entry)};
}

// Hashes a listed file without following links below the game folder, so that a planted link cannot make
// us read outside it.
Result<std::string> hash_listed_file(const std::filesystem::path& game_dir, const std::string& path) {
  const auto parts = path_parts(path);
  if (parts.empty()) return Fail(os_error_text(EISDIR));
  auto file = OutputTree::open_for_reading(game_dir, parts);
  if (!file) return Fail(std::move(file.error()));
  return calculate_file_hash(file.value().get());
}

// The decision of one check, without the counting.
CheckOutcome decide(const std::filesystem::path& game_dir, ManifestFile& entry, const CacheMap* cache) {
  // One metadata reading serves both the existence test and the cache test: a file whose metadata
  // cannot be read counts as missing, whatever the reason.
  auto meta = read_metadata(local_path_of(game_dir, entry.path));
  if (!meta) return NeedsDownload{std::move(entry)};

  if (cache != nullptr) {
    auto it = cache->find(entry.path);
    if (it != cache->end() && it->second.size == meta->size && it->second.modified == meta->modified) {
      return compare_hash(it->second.hash, entry);  // trusted without reading the file
    }
  }
  auto hash = hash_listed_file(game_dir, entry.path);
  if (!hash) return CheckFailed{entry.path, std::move(hash.error())};
  return compare_hash(hash.value(), entry);
}

// Takes one finished check's outcome into the result, in the order of finishing.
void collect_files_to_download(CheckOutcome outcome, VerifiedFiles& result) {
  if (auto* needs = std::get_if<NeedsDownload>(&outcome)) {
    result.to_download.push_back(std::move(needs->entry));
  } else if (auto* failed = std::get_if<CheckFailed>(&outcome)) {
    result.failed.push_back(std::move(failed->path));
    std::string line = kCheckFailedLine + failed->text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

// What the check workers share: the next entry to take, and the collected outcomes.
struct CheckQueue {
  std::vector<ManifestFile> entries;
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  VerifiedFiles result;
};

// One check worker, a blocking job: takes the next entry until none is left. At most `limit` workers run
// at once, so at most that many checks (and blocking jobs) are under way.
void check_worker(CheckQueue& queue, const std::filesystem::path& game_dir, const CacheMap* cache,
                  std::atomic<std::uint64_t>& verified) {
  for (std::size_t i; (i = queue.next.fetch_add(1, std::memory_order_relaxed)) < queue.entries.size();) {
    CheckOutcome outcome = check_local_file(game_dir, std::move(queue.entries[i]), cache, verified);
    std::lock_guard lock(queue.lock);
    collect_files_to_download(std::move(outcome), queue.result);
  }
}

}  // namespace

CheckOutcome check_local_file(const std::filesystem::path& game_dir, ManifestFile entry, const CacheMap* cache,
                              std::atomic<std::uint64_t>& verified_bytes) {
  const std::uint64_t size = entry.size;
  const std::string path = entry.path;
  CheckOutcome outcome;
  try {
    outcome = decide(game_dir, entry, cache);
  } catch (...) {
    outcome = CheckFailed{path, kBackgroundTaskFailed};
  }
  // Every check counts the manifest's size once, whatever its outcome.
  verified_bytes.fetch_add(size, std::memory_order_relaxed);
  return outcome;
}

asio::awaitable<Status> report_hashing_progress(AppHandle app, Counter verified_bytes, std::uint64_t total) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Each tick is due one period after the previous one was due, so late ticks follow at once.
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(due);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    std::uint64_t v = verified_bytes->load(std::memory_order_relaxed);
    double progress = total == 0 ? 100.0 : static_cast<double>(v) / static_cast<double>(total) * 100.0;
    if (auto st = emit_hashing_progress(app, progress); !st) co_return st;
    if (v >= total) co_return emit_hashing_progress(app, 100.0);
    due += kReportPeriod;
  }
}

asio::awaitable<Result<VerifiedFiles>> verify_local_files(AppHandle app, std::filesystem::path game_dir,
                                                          std::vector<ManifestFile> entries,
                                                          std::shared_ptr<const CacheMap> cache,
                                                          std::uint64_t total) {
  auto verified = std::make_shared<std::atomic<std::uint64_t>>(0);
  const std::size_t limit = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxChecks);
  auto ex = co_await asio::this_coro::executor;

  auto reporter_done = std::make_shared<StatusChannel>(ex, 1);
  asio::co_spawn(shared_runtime().workers(), report_hashing_progress(app, verified, total),
                 [reporter_done](std::exception_ptr e, Status st) {
                   if (e) st = Fail(std::string(kBackgroundTaskFailed));
                   reporter_done->async_send(asio::error_code{}, std::move(st), [](asio::error_code) {});
                 });

  CheckQueue queue;
  queue.entries = std::move(entries);
  const std::size_t workers = std::min(limit, queue.entries.size());
  // The workers run on the blocking pool together; the stage waits until each has said it is done.
  auto done = std::make_shared<DoneChannel>(ex, workers);
  for (std::size_t w = 0; w < workers; ++w) {
    asio::post(shared_runtime().blocking(), [&queue, &game_dir, cache, verified, done] {
      check_worker(queue, game_dir, cache.get(), *verified);
      done->try_send(asio::error_code{}, 0);
    });
  }
  for (std::size_t w = 0; w < workers; ++w) {
    co_await done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  }

  auto [ec, reporter] = co_await reporter_done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (!reporter) co_return Fail(reporter.error());
  co_return std::move(queue.result);
}

}  // namespace launcher::update
