#include "launcher/update/verify_local_files.hpp"

#include <cerrno>

#include "launcher/common/output_tree.hpp"
#include "launcher/common/os_error.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>
#include <utility>

#include "launcher/runtime.hpp"
#include "launcher/update/records/file_metadata.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/records/sha256.hpp"

namespace launcher::update {

namespace {

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
using OutcomeChannel = asio::experimental::concurrent_channel<void(asio::error_code, CheckOutcome)>;
using StatusChannel = asio::experimental::concurrent_channel<void(asio::error_code, Status)>;

constexpr auto kReportPeriod = std::chrono::milliseconds(100);
constexpr std::size_t kMaxChecks = 16;
constexpr const char* kCheckFailedLine = "Ошибка при проверке файла: ";

// Runs a blocking step that gives a Result<T> on the blocking pool. The job hands its result back as a
// value or a text, which Result<Result<T>> cannot be, and a failed job gives the runtime's text.
template <class T, class F>
asio::awaitable<Result<T>> run_blocking(F fn) {
  // Named, not a temporary inside the co_await expression: g++ 12 destroys such temporaries twice.
  auto job_fn = [fn = std::move(fn)]() -> std::variant<T, std::string> {
    Result<T> r = fn();
    if (!r) return std::variant<T, std::string>(std::in_place_index<1>, std::move(r.error()));
    return std::variant<T, std::string>(std::in_place_index<0>, std::move(r.value()));
  };
  auto job = co_await spawn_blocking(std::move(job_fn));
  if (!job) co_return Fail(std::move(job.error()));
  if (job.value().index() == 1) co_return Fail(std::move(std::get<1>(job.value())));
  co_return std::move(std::get<0>(job.value()));
}

CheckOutcome compare_hash(const std::string& hash, ManifestFile& entry) {
  if (hash_equals_ignore_ascii_case(hash, entry.hash)) return UpToDate{};
  return NeedsDownload{std::move(entry)};
}

// The decision of one check, without the counting.
asio::awaitable<CheckOutcome> decide(const std::filesystem::path& game_dir, ManifestFile& entry,
                                     const CacheMap* cache) {
  std::filesystem::path local = local_path_of(game_dir, entry.path);

  // A file whose metadata cannot be read counts as missing, whatever the reason.
  if (!read_metadata(local)) co_return NeedsDownload{std::move(entry)};

  auto read_again = [local] { return read_metadata(local); };
  auto meta = co_await run_blocking<FileMetadata>(std::move(read_again));
  if (!meta) co_return CheckFailed{entry.path, meta.error()};
  const FileMetadata& now = meta.value();

  if (cache != nullptr) {
    auto it = cache->find(entry.path);
    if (it != cache->end() && it->second.size == now.size && it->second.modified == now.modified) {
      co_return compare_hash(it->second.hash, entry);  // trusted without reading the file
    }
  }

  // Read without following links below the game folder, so a planted link cannot make us read outside it.
  auto hash_file = [game_dir, path = entry.path]() -> Result<std::string> {
    const auto parts = path_parts(path);
    if (parts.empty()) return Fail(os_error_text(EISDIR));
    auto file = OutputTree::open_for_reading(game_dir, parts);
    if (!file) return Fail(std::move(file.error()));
    return calculate_file_hash(file.value().get());
  };
  auto hash = co_await run_blocking<std::string>(std::move(hash_file));
  if (!hash) co_return CheckFailed{entry.path, hash.error()};
  co_return compare_hash(hash.value(), entry);
}

// Admits one more check: it runs on the stage's executor beside the others and sends its outcome. The
// checks share only the atomic counter and the read-only cache.
void make_check_future(const asio::any_io_executor& ex, const std::filesystem::path& game_dir,
                       ManifestFile entry, const std::shared_ptr<const CacheMap>& cache, const Counter& verified,
                       const std::shared_ptr<OutcomeChannel>& outcomes) {
  asio::co_spawn(ex, check_local_file(game_dir, std::move(entry), cache, verified),
                 [outcomes](std::exception_ptr, CheckOutcome outcome) {
                   outcomes->async_send(asio::error_code{}, std::move(outcome), [](asio::error_code) {});
                 });
}

// Takes one finished check's outcome into the result list.
void collect_files_to_download(CheckOutcome outcome, VerifiedFiles& result) {
  if (auto* needs = std::get_if<NeedsDownload>(&outcome)) {
    result.to_download.push_back(std::move(needs->entry));
  } else if (auto* failed = std::get_if<CheckFailed>(&outcome)) {
    result.failed.push_back(std::move(failed->path));
    std::string line = kCheckFailedLine + failed->text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace

asio::awaitable<CheckOutcome> check_local_file(std::filesystem::path game_dir, ManifestFile entry,
                                               std::shared_ptr<const CacheMap> cache, Counter verified_bytes) {
  const std::uint64_t size = entry.size;
  const std::string path = entry.path;
  CheckOutcome outcome;
  try {
    outcome = co_await decide(game_dir, entry, cache.get());
  } catch (...) {
    outcome = CheckFailed{path, kBackgroundTaskFailed};
  }
  // Every check counts the manifest's size once, whatever its outcome.
  verified_bytes->fetch_add(size, std::memory_order_relaxed);
  co_return outcome;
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
    if (auto st = app.emit(kHashingProgressEvent, {{"progress", progress}}); !st) co_return st;
    if (v >= total) co_return app.emit(kHashingProgressEvent, {{"progress", 100.0}});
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

  auto outcomes = std::make_shared<OutcomeChannel>(ex, limit);
  VerifiedFiles result;
  std::size_t next = 0;
  std::size_t running = 0;
  while (next < entries.size() || running > 0) {
    while (running < limit && next < entries.size()) {
      make_check_future(ex, game_dir, std::move(entries[next++]), cache, verified, outcomes);
      ++running;
    }
    auto [ec, outcome] = co_await outcomes->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    --running;
    collect_files_to_download(std::move(outcome), result);
  }

  auto [ec, reporter] = co_await reporter_done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (!reporter) co_return Fail(reporter.error());
  co_return result;
}

}  // namespace launcher::update
