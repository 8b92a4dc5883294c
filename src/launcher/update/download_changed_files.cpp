#include "launcher/update/download_changed_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cerrno>
#include <iostream>
#include <map>
#include <system_error>

#include "base/os_error.hpp"
#include "launcher/common/output_tree.hpp"
#include "base/runtime.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/records/sha256.hpp"

namespace launcher::update {

namespace {

constexpr std::size_t kMaxJobs = 8;

// The file a job writes. Until `keep()` is called, destruction closes and deletes it, so that a job that
// fails (or throws) after creating its file leaves nothing at that place.
class OutputFile {
 public:
  OutputFile(std::filesystem::path path, OutputTree& tree, std::vector<std::string_view> parts)
      : path_(std::move(path)), tree_(tree), parts_(std::move(parts)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }

  // Created below the game folder without following links, so a planted link cannot carry it outside.
  Status create() {
    auto fd = tree_.create_file(parts_);
    if (!fd) return Fail(std::move(fd.error()));
    fd_ = fd.value().release();
    created_ = true;
    return {};
  }

  Status write_all(std::string_view data) { return launcher::write_all(fd_, data); }

  // The bytes were handed to the system by write(); closing reports any error the file system still has.
  Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(os_error_text(errno));
    return {};
  }

  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  OutputTree& tree_;
  std::vector<std::string_view> parts_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

std::string mismatch_text(const std::string& path, const std::string& expected, const std::string& got) {
  return "содержимое файла " + path + " не совпадает с хешем из манифеста (ожидался " + expected + ", получен " + got +
         ")";
}

struct JobContext {
  std::shared_ptr<HttpClient> client;
  AppHandle app;
  std::shared_ptr<std::atomic<std::uint64_t>> downloaded_bytes;
  std::shared_ptr<SharedTracker> tracker;
  std::uint64_t total = 0;
};

// One download, start to end, as a single blocking job: the transfer's callbacks do the file work.
Status download_manifest_file(const JobContext& ctx, const std::filesystem::path& game_dir, const std::string& url,
                              const std::filesystem::path& local, const std::string& manifest_path,
                              const std::string& hash) {
  const std::vector<std::string_view> parts = path_parts(manifest_path);
  if (parts.empty()) return Fail(os_error_text(EISDIR));
  auto tree = OutputTree::open(game_dir);
  if (!tree) return Fail(std::move(tree.error()));
  if (parts.size() > 1) {
    if (Status made = tree.value().create_folder(std::span(parts).first(parts.size() - 1)); !made) return made;
  }

  OutputFile file(local, tree.value(), parts);
  Sha256 sha;
  const auto on_head = [&file](const ResponseHead&) { return file.create(); };
  const auto on_chunk = [&](std::string_view chunk) -> Status {
    if (Status written = file.write_all(chunk); !written) return written;
    sha.update(chunk.data(), chunk.size());
    const std::uint64_t now = ctx.downloaded_bytes->fetch_add(chunk.size()) + chunk.size();
    std::lock_guard lock(ctx.tracker->lock);
    ctx.tracker->tracker.update_progress(ctx.app, now, ctx.total);
    return {};
  };
  if (auto got = ctx.client->get(url, on_head, on_chunk); !got) return Fail(std::move(got.error().text));

  if (Status closed = file.close(); !closed) return closed;
  const std::string digest = sha.hex_digest();
  if (!hash_equals_ignore_ascii_case(digest, hash)) return Fail(mismatch_text(manifest_path, hash, digest));
  file.keep();
  return {};
}

// Parameters by value: they live in the coroutine's frame for as long as the job runs.
asio::awaitable<Status> run_job(JobContext ctx, std::filesystem::path game_dir, std::string url,
                                std::filesystem::path local, std::string path, std::string hash) {
  auto job = [&] { return download_manifest_file(ctx, game_dir, url, local, path, hash); };
  co_return co_await run_blocking(job);
}

struct Job {
  ManifestFile entry;
  std::filesystem::path local;
  std::vector<ManifestFile> duplicates;  // later entries naming the same local file
};

void report_failure(const std::string& text) { std::cerr << ("Ошибка скачивания файла: " + text + "\n") << std::flush; }

}  // namespace

asio::awaitable<std::vector<std::string>> download_changed_files(
    std::vector<ManifestFile> list, std::shared_ptr<HttpClient> client, std::filesystem::path game_dir,
    std::string base_url, AppHandle app, std::shared_ptr<std::atomic<std::uint64_t>> downloaded_bytes,
    std::shared_ptr<SharedTracker> tracker, std::uint64_t total) {
  // Entries whose local paths name the same file are fetched once, by the first of them.
  std::vector<Job> jobs;
  std::map<std::filesystem::path, std::size_t> by_local;
  for (ManifestFile& entry : list) {
    std::filesystem::path local = local_path_of(game_dir, entry.path);
    const auto [it, fresh] = by_local.emplace(local.lexically_normal(), jobs.size());
    if (fresh)
      jobs.push_back(Job{.entry = std::move(entry), .local = std::move(local), .duplicates = {}});
    else
      jobs[it->second].duplicates.push_back(std::move(entry));
  }

  const JobContext ctx{.client = std::move(client),
                       .app = std::move(app),
                       .downloaded_bytes = std::move(downloaded_bytes),
                       .tracker = std::move(tracker),
                       .total = total};
  auto ex = co_await asio::this_coro::executor;
  using Ended = asio::experimental::concurrent_channel<void(asio::error_code, std::size_t, Status)>;
  Ended ended(ex, kMaxJobs);

  std::vector<std::string> failed;
  std::size_t next = 0;
  std::size_t running = 0;
  while (next < jobs.size() || running > 0) {
    for (; running < kMaxJobs && next < jobs.size(); ++next, ++running) {
      const Job& job = jobs[next];
      asio::co_spawn(ex, run_job(ctx, game_dir, base_url + job.entry.path, job.local, job.entry.path, job.entry.hash),
                     [&ended, index = next](std::exception_ptr thrown, Status status) {
                       if (thrown) status = Fail(std::string(kBackgroundTaskFailed));
                       ended.try_send(asio::error_code(), index, std::move(status));
                     });
    }
    auto [ec, index, status] = co_await ended.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    --running;
    if (ec) continue;
    Job& job = jobs[index];
    if (!status) {
      report_failure(status.error());
      failed.push_back(job.entry.path);
      for (const ManifestFile& dup : job.duplicates) failed.push_back(dup.path);
      continue;
    }
    // The file now holds the first entry's content; a duplicate that expects other content does not match.
    for (const ManifestFile& dup : job.duplicates) {
      if (hash_equals_ignore_ascii_case(dup.hash, job.entry.hash)) continue;
      report_failure(mismatch_text(dup.path, dup.hash, job.entry.hash));
      failed.push_back(dup.path);
    }
  }
  co_return failed;
}

}  // namespace launcher::update
