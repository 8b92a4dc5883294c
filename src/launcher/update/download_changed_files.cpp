#include "launcher/update/download_changed_files.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cerrno>
#include <iostream>
#include <system_error>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "launcher/common/output_tree.hpp"
#include "launcher/update/download_into.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "net/transfer.hpp"

namespace launcher::update {

namespace {

constexpr std::size_t kMaxJobs = 8;

struct JobContext {
  std::shared_ptr<const net::Settings> http;
  AppHandle app;
  std::shared_ptr<std::atomic<std::uint64_t>> downloaded_bytes;
  std::shared_ptr<SharedTracker> tracker;
  std::uint64_t total = 0;
};

// One download, start to end, as a single blocking job: the transfer's callbacks do the file work.
Status download_manifest_file(const JobContext& ctx, net::Handle& handle, const std::filesystem::path& game_dir,
                              const std::string& url, const std::filesystem::path& local,
                              const std::string& manifest_path, const std::string& hash) {
  const std::vector<std::string_view> parts = path_parts(manifest_path);
  if (parts.empty()) return Fail(os_error_text(EISDIR));
  auto tree = OutputTree::open(game_dir);
  if (!tree) return Fail(std::move(tree.error()));
  if (parts.size() > 1) {
    if (Status made = tree.value().create_folder(std::span(parts).first(parts.size() - 1)); !made) return made;
  }

  DownloadEvents events;
  events.written = [&ctx](std::size_t n) {
    const std::uint64_t now = ctx.downloaded_bytes->fetch_add(n) + n;
    std::lock_guard lock(ctx.tracker->lock);
    ctx.tracker->tracker.update_progress(ctx.app, now, ctx.total);
  };
  // Created below the game folder without following links, so a planted link cannot carry it outside; a
  // file that does not arrive whole and matching is deleted again.
  ReportingFileSink file([&] { return tree.value().create_file(parts); }, local, net::FileSink::Failed::remove,
                         std::move(events));
  file.add(std::make_unique<HashValidator>(manifest_path, hash));
  return download_into(handle, *ctx.http, url, file);
}

// Parameters by value: they live in the coroutine's frame for as long as the job runs. The handle is this
// job's alone until it ends.
asio::awaitable<Status> run_job(JobContext ctx, std::shared_ptr<net::Handle> handle, std::filesystem::path game_dir,
                                std::string url, std::filesystem::path local, std::string path, std::string hash) {
  auto job = [&] { return download_manifest_file(ctx, *handle, game_dir, url, local, path, hash); };
  co_return co_await run_blocking(job);
}

void report_failure(const std::string& text) { std::cerr << ("Ошибка скачивания файла: " + text + "\n") << std::flush; }

}  // namespace

asio::awaitable<std::vector<std::string>> download_changed_files(DownloadStage stage) {
  const std::filesystem::path& game_dir = stage.game_dir;
  const std::string& base_url = stage.base_url;
  const std::vector<ManifestFile> jobs = std::move(stage.list);
  const JobContext ctx{.http = std::make_shared<const net::Settings>(std::move(stage.http)),
                       .app = std::move(stage.app),
                       .downloaded_bytes = std::move(stage.downloaded_bytes),
                       .tracker = std::move(stage.tracker),
                       .total = stage.total};
  auto ex = co_await asio::this_coro::executor;
  using Ended = asio::experimental::concurrent_channel<void(asio::error_code, std::size_t, Status)>;
  Ended ended(ex, kMaxJobs);

  // A job takes the handle of one that has ended (a new one while fewer than eight exist) and gives it back
  // when it ends, so each handle serves one transfer at a time and keeps its connections for the next file.
  // (Connections are not shared between threads: see net/share.cpp.)
  std::vector<std::shared_ptr<net::Handle>> idle;
  std::vector<std::shared_ptr<net::Handle>> in_use(jobs.size());

  std::vector<std::string> failed;
  std::size_t next = 0;
  std::size_t running = 0;
  while (next < jobs.size() || running > 0) {
    for (; running < kMaxJobs && next < jobs.size(); ++next, ++running) {
      const ManifestFile& job = jobs[next];
      if (idle.empty()) {
        in_use[next] = std::make_shared<net::Handle>();
      } else {
        in_use[next] = std::move(idle.back());
        idle.pop_back();
      }
      asio::co_spawn(ex,
                     run_job(ctx, in_use[next], game_dir, base_url + job.path, local_path_of(game_dir, job.path),
                             job.path, job.hash),
                     [&ended, index = next](std::exception_ptr thrown, Status status) {
                       if (thrown) status = Fail(std::string(kBackgroundTaskFailed));
                       ended.try_send(asio::error_code(), index, std::move(status));
                     });
    }
    auto [ec, index, status] = co_await ended.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    --running;
    if (ec) continue;
    idle.push_back(std::move(in_use[index]));
    if (!status) {
      report_failure(status.error());
      failed.push_back(jobs[index].path);
    }
  }
  co_return failed;
}

}  // namespace launcher::update
