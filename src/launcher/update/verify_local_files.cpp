#include "launcher/update/verify_local_files.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "base/saturating_add.hpp"
#include "launcher/common/output_tree.hpp"
#include "launcher/update/file_metadata.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/sha256.hpp"

namespace launcher::update {

namespace {

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
using StatusChannel = asio::experimental::concurrent_channel<void(asio::error_code, Status)>;
using DoneChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

constexpr auto kReportPeriod = std::chrono::milliseconds(100);
constexpr std::size_t kMaxChecks = 16;
constexpr const char* kCheckFailedLine = "Ошибка при проверке файла: ";

CheckOutcome compare_hash(std::string_view hash, const ManifestFile& entry) {
  if (hash_equals_ignore_ascii_case(hash, entry.hash)) return UpToDate{};
  return NeedsDownload{entry};
}

// The text of local_path_of(game_dir, manifest_path), built into `out` without a path object per part:
// every non-empty part between "/" and "\" joined on with one separator.
const std::string& local_path_text(std::string& out, const std::string& game_dir, std::string_view manifest_path) {
  out.assign(game_dir);
  std::size_t start = 0;
  while (start <= manifest_path.size()) {
    std::size_t end = start;
    while (end < manifest_path.size() && manifest_path[end] != '/' && manifest_path[end] != '\\') ++end;
    if (end > start) {
      if (!out.empty() && out.back() != '/') out += '/';
      out.append(manifest_path, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

// Hashes a listed file without following links below the game folder, so that a planted link cannot make
// us read outside it.
Result<std::string> hash_listed_file(const std::filesystem::path& game_dir, const std::string& path,
                                     HashFile hash_file) {
  const auto parts = path_parts(path);
  if (parts.empty()) return Fail(os_error_text(EISDIR));
  auto file = OutputTree::open_for_reading(game_dir, parts);
  if (!file) return Fail(std::move(file.error()));
  return hash_file(file.value().get());
}

// The decision of one check, without the counting.
CheckOutcome decide(const std::filesystem::path& game_dir, const ManifestFile& entry, const CacheMap* cache,
                    HashFile hash_file) {
  // One metadata reading serves both the existence test and the cache test: a file whose metadata
  // cannot be read counts as missing, whatever the reason.
  thread_local std::string local;
  auto meta = read_metadata(local_path_text(local, game_dir.native(), entry.path).c_str());
  if (!meta) return NeedsDownload{entry};

  if (cache != nullptr) {
    if (auto cached = cache->find(entry.path);
        cached && cached->size == meta->size && cached->modified == meta->modified) {
      return compare_hash(cached->hash, entry);  // trusted without reading the file
    }
  }
  auto hash = hash_listed_file(game_dir, entry.path, hash_file);
  if (!hash) return CheckFailed{entry.path, std::move(hash.error())};
  return compare_hash(hash.value(), entry);
}

// Takes one finished check's outcome into the result, in the order of finishing.
void collect_files_to_download(CheckOutcome outcome, VerifiedFiles& result) {
  if (auto* needs = std::get_if<NeedsDownload>(&outcome)) {
    result.to_download.push_back(std::move(needs->entry));
  } else if (auto* failed = std::get_if<CheckFailed>(&outcome)) {
    result.failed.push_back(std::move(failed->path));
    report_check_failure(failed->text);
  }
}

// What the stage and its check workers share. Owned jointly, so that no worker can outlive it.
struct CheckState {
  std::shared_ptr<const std::vector<ManifestFile>> entries;
  std::filesystem::path game_dir;
  std::shared_ptr<const CacheMap> cache;
  Counter verified;
  HashFile hash_file = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  VerifiedFiles result;             // under `lock`
  std::atomic<bool> broken{false};  // a worker ended by an exception
  // The workers not yet finished; the last one to finish wakes the stage.
  std::atomic<std::size_t> running{0};
  std::shared_ptr<DoneChannel> done;

  void finished(std::size_t workers) {
    if (running.fetch_sub(workers) == workers) done->try_send(asio::error_code{}, 0);
  }
};

// One check worker, a blocking job: takes the next entry until none is left. At most `limit` workers run
// at once, so at most that many checks (and blocking jobs) are under way.
void check_worker(CheckState& state) {
  const std::vector<ManifestFile>& entries = *state.entries;
  for (std::size_t i; (i = state.next.fetch_add(1, std::memory_order_relaxed)) < entries.size();) {
    CheckOutcome outcome =
        check_local_file(state.game_dir, entries[i], state.cache.get(), *state.verified, state.hash_file);
    if (std::holds_alternative<UpToDate>(outcome)) continue;  // nothing to collect
    std::lock_guard lock(state.lock);
    collect_files_to_download(std::move(outcome), state.result);
  }
}

}  // namespace

void report_check_failure(const std::string& text) {
  const std::string line = kCheckFailedLine + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

CheckOutcome check_local_file(const std::filesystem::path& game_dir, const ManifestFile& entry, const CacheMap* cache,
                              std::atomic<std::uint64_t>& verified_bytes, HashFile hash_file) {
  CheckOutcome outcome;
  try {
    outcome = decide(game_dir, entry, cache, hash_file);
  } catch (...) {
    outcome = CheckFailed{entry.path, kBackgroundTaskFailed};
  }
  // Every check counts the manifest's size once, whatever its outcome, stopping where the total stops.
  saturating_add(verified_bytes, entry.size);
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
                                                          std::shared_ptr<const std::vector<ManifestFile>> entries,
                                                          std::shared_ptr<const CacheMap> cache, std::uint64_t total,
                                                          HashFile hash_file) {
  auto verified = std::make_shared<std::atomic<std::uint64_t>>(0);
  const std::size_t limit = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxChecks);
  auto ex = co_await asio::this_coro::executor;

  auto reporter_done = std::make_shared<StatusChannel>(ex, 1);
  try {
    asio::co_spawn(shared_runtime().workers(), report_hashing_progress(app, verified, total),
                   [reporter_done](std::exception_ptr e, Status st) {
                     if (e) st = Fail(std::string(kBackgroundTaskFailed));
                     reporter_done->try_send(asio::error_code{}, std::move(st));
                   });
  } catch (...) {
    reporter_done->try_send(asio::error_code{}, Fail(std::string(kBackgroundTaskFailed)));
  }

  auto state = std::make_shared<CheckState>();
  state->entries = std::move(entries);
  state->game_dir = std::move(game_dir);
  state->cache = std::move(cache);
  state->verified = verified;
  state->hash_file = hash_file;
  state->done = std::make_shared<DoneChannel>(ex, 1);
  const std::size_t workers = std::min(limit, state->entries->size());
  // The workers run on the blocking pool together; each one counts itself off when it ends, by returning
  // or by an exception, and the last one wakes the stage.
  state->running = workers + 1;
  std::size_t posted = 0;
  try {
    for (; posted < workers; ++posted) {
      asio::post(shared_runtime().blocking(), [state] {
        try {
          check_worker(*state);
        } catch (...) {
          state->broken = true;
        }
        state->finished(1);
      });
    }
  } catch (...) {
    state->broken = true;
  }
  state->finished(1 + workers - posted);  // the stage's own share, and the workers that never started
  co_await state->done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));

  if (state->broken) {
    // Entries that no check took were never counted: count them, so that the reporter ends.
    const std::uint64_t v = verified->load();
    if (v != total) verified->fetch_add(total - v);
  }
  auto [ec, reporter] = co_await reporter_done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (state->broken) co_return Fail(std::string(kBackgroundTaskFailed));
  if (!reporter) co_return Fail(reporter.error());
  co_return std::move(state->result);  // every worker has finished
}

}  // namespace launcher::update
