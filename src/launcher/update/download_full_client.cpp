#include "launcher/update/download_full_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "launcher/common/output_tree.hpp"
#include "launcher/update/archive/unzip_archive.hpp"
#include "launcher/update/download_into.hpp"
#include "launcher/update/events/update_events.hpp"
#include "launcher/update/progress_tracker.hpp"

namespace launcher::update {

namespace {

constexpr const char* kArchiveName = "game_install.zip";

// Blocking: fetches the archive and streams the body into the archive file with progress events. A failed
// download leaves the file as far as it was written; the next full install truncates it.
Status download_archive(const std::string& url, const std::filesystem::path& archive, const AppHandle& app,
                        const net::Settings& http) {
  std::optional<ProgressTracker> tracker;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  DownloadEvents events;
  events.opened = [&](const net::Head& head) {
    total = head.content_length.value_or(0);
    tracker.emplace();
    downloaded = 0;
  };
  events.written = [&](std::size_t n) {
    downloaded += n;
    tracker->update_progress(app, downloaded, total);
  };
  events.ended = [&] { emit_download_complete(app, total); };
  // A link planted under the archive's name is not followed out of the game folder.
  ReportingFileSink file(
      [&archive]() -> Result<UniqueFd> {
        UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0) return Fail(os_error_text(errno));
        return fd;
      },
      archive, net::FileSink::Failed::keep, std::move(events));

  net::Handle handle;
  return download_into(handle, http, url, file);
}

}  // namespace

asio::awaitable<Status> download_full_client(std::string url, std::filesystem::path game_dir, AppHandle app,
                                             net::Settings http) {
  (void)emit_update_status(app, "Скачивание полного клиента...");
  const std::filesystem::path archive = game_dir / kArchiveName;

  auto download = [&url, &archive, &app, &http] { return download_archive(url, archive, app, http); };
  Status downloaded = co_await run_blocking(download);
  if (!downloaded) co_return downloaded;

  (void)emit_update_status(app, "Распаковка архива...");
  auto unpack = [&archive, &game_dir, &app] { return unzip_archive(archive, game_dir, app); };
  Status unpacked = co_await run_blocking(unpack);
  if (!unpacked) co_return unpacked;

  auto remove_archive = [&archive]() -> Status {
    std::error_code ec;
    std::filesystem::remove(archive, ec);
    if (ec) return Fail(os_error_text(ec));
    return {};
  };
  co_return co_await run_blocking(remove_archive);
}

}  // namespace launcher::update
