#include "launcher/update/events/update_events.hpp"
#include "launcher/update/download_full_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/os_error.hpp"
#include "launcher/common/output_tree.hpp"
#include "base/runtime.hpp"
#include "launcher/update/archive/unzip_archive.hpp"
#include "launcher/update/net/http_client.hpp"
#include "launcher/update/records/progress_tracker.hpp"

namespace launcher::update {

namespace {

constexpr const char* kArchiveName = "game_install.zip";


// The archive file while it is written. Closing it is part of the download (its failure is the run's), so
// the owner only closes a descriptor that the download left open on a failure path.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  Status create(const std::filesystem::path& p) {
    // A link planted under the archive's name is not followed out of the game folder.
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return Fail(os_error_text(errno));
    return {};
  }

  Status write_all(std::string_view bytes) { return launcher::write_all(fd_, bytes); }

  // Every byte goes straight to the kernel (there is no buffer of our own), so flushing is closing.
  Status close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return Fail(os_error_text(errno));
    return {};
  }

 private:
  int fd_ = -1;
};

// Blocking: fetches the archive and streams the body into the archive file with progress events.
Status download_archive(const std::string& url, const std::filesystem::path& archive, const AppHandle& app,
                        const HttpSettings& http) {
  ArchiveFile file;
  std::optional<ProgressTracker> tracker;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;

  HttpClient client(http);
  auto got = client.get(
      url,
      [&](const ResponseHead& head) -> Status {
        total = head.content_length.value_or(0);
        if (auto created = file.create(archive); !created) return created;
        tracker.emplace();
        downloaded = 0;
        return {};
      },
      [&](std::string_view chunk) -> Status {
        if (auto written = file.write_all(chunk); !written) return written;
        downloaded += chunk.size();
        tracker->update_progress(app, downloaded, total);
        return {};
      });
  if (!got) return Fail(std::move(got.error().text));

  emit_download_complete(app, total);
  return file.close();
}

}  // namespace

asio::awaitable<Status> download_full_client(std::string url, std::filesystem::path game_dir, AppHandle app,
                                             HttpSettings http) {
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
