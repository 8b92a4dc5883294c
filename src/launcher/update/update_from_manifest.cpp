#include "launcher/update/events/update_events.hpp"
#include "launcher/update/update_from_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "launcher/update/download_changed_files.hpp"
#include "launcher/update/net/http_client.hpp"
#include "launcher/update/records/file_metadata.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/records/progress_tracker.hpp"
#include "launcher/update/records/records.hpp"
#include "launcher/update/verify_local_files.hpp"

namespace launcher::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCacheFileName = "local_manifest.json";


std::uint64_t total_size(const std::vector<ManifestFile>& files) {
  std::uint64_t total = 0;
  for (const ManifestFile& f : files) total += f.size;
  return total;
}

// The manifest, fetched whole; the answer's status does not matter, only whether the body reads.
Result<GameManifest> fetch_manifest(const std::string& manifest_url, const HttpSettings& http) {
  HttpClient client(http);
  Result<std::string> body = client.get_bytes(manifest_url);
  if (!body) return Fail(std::move(body.error()));
  return read_game_manifest(body.value());
}

// Each record under its path; a later record with the same path replaces an earlier one.
CacheMap index_local_manifest(std::vector<LocalManifestFile> records) {
  CacheMap map;
  map.reserve(records.size());
  for (LocalManifestFile& record : records) {
    std::string key = record.path;
    map.insert_or_assign(std::move(key), std::move(record));
  }
  return map;
}

Result<std::string> read_whole_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Fail(os_error_text(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(os_error_text(errno));
  return text;
}

// The hash cache, or an empty map when it is missing, unreadable or malformed in any way.
asio::awaitable<CacheMap> load_cache(const fs::path& cache_path) {
  if (!read_metadata(cache_path)) co_return CacheMap{};
  // Read and parsed in one job, so the file's text is gone before the map is built.
  auto read_records = [&cache_path]() -> Result<std::vector<LocalManifestFile>> {
    Result<std::string> text = read_whole_file(cache_path);
    if (!text) return Fail(std::move(text.error()));
    return read_local_manifest(text.value());
  };
  Result<std::vector<LocalManifestFile>> records =
      co_await run_blocking(std::move(read_records));
  if (!records) co_return CacheMap{};
  co_return index_local_manifest(std::move(records.value()));
}

// A path as the platform compares file names, part by part, so that doubled or trailing separators make
// no difference. Linux compares names exactly (case-sensitive); a Windows build folds letter case here.
std::string name_key(const fs::path& p) {
  std::string key;
  for (const fs::path& part : p) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    key += name;
    key += '\0';  // no file name holds a NUL byte
  }
  return key;
}

// The local path of every listed entry, and the cache file at the top of the game folder.
std::unordered_set<std::string> build_keep_set(const fs::path& game_dir, const std::vector<ManifestFile>& files) {
  std::unordered_set<std::string> keep;
  keep.reserve(files.size() + 1);
  for (const ManifestFile& f : files) keep.insert(name_key(local_path_of(game_dir, f.path)));
  keep.insert(name_key(game_dir / kCacheFileName));
  return keep;
}

// Blocking: every regular file below the game folder that the keep set does not name, at every depth.
// Links are neither followed nor returned; a folder or entry that cannot be read is skipped.
std::vector<fs::path> unlisted_files(const fs::path& game_dir, const std::unordered_set<std::string>& keep) {
  std::vector<fs::path> found;
  std::vector<fs::path> pending{game_dir};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code kind_ec;
      const fs::file_status kind = it->symlink_status(kind_ec);
      if (kind_ec) continue;
      if (fs::is_directory(kind)) {
        pending.push_back(it->path());
      } else if (fs::is_regular_file(kind) && !keep.contains(name_key(it->path()))) {
        found.push_back(it->path());
      }
    }
  }
  return found;
}

// Deletes every unlisted file; the first one that cannot be deleted ends the clean-up.
asio::awaitable<Status> clean_up(const fs::path& game_dir, const std::vector<ManifestFile>& files) {
  const std::unordered_set<std::string> keep = build_keep_set(game_dir, files);
  auto walked = co_await spawn_blocking([&game_dir, &keep] { return unlisted_files(game_dir, keep); });
  if (!walked) co_return Fail(std::move(walked.error()));
  for (const fs::path& file : walked.value()) {
    Status status = co_await run_blocking([&file]() -> Status {
      std::error_code ec;
      fs::remove(file, ec);
      if (ec) return Fail(os_error_text(ec));
      return {};
    });
    if (!status) co_return Fail("Не удалось удалить файл " + file.string() + ": " + status.error());
  }
  co_return Status();
}

// Blocking: replaces the cache file with `text` through a temporary file in the game folder, so that a run
// that stops half-way leaves either the old cache or the new one, never a broken one.
Status replace_cache_file(const fs::path& game_dir, const std::string& text) {
  std::string temp = (game_dir / (std::string(kCacheFileName) + ".XXXXXX")).native();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(os_error_text(errno));
  auto fail = [&](int err) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(os_error_text(err));
  };
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Fail(os_error_text(err));
  }
  if (::rename(temp.c_str(), (game_dir / kCacheFileName).c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return Fail(os_error_text(err));
  }
  return {};
}

// The new cache: a record for every listed file that is on disk, but none for a file whose download did not
// complete in this run: what lies there is not the manifest's content, and the next run must check it.
asio::awaitable<Status> write_cache(const fs::path& game_dir, const std::vector<ManifestFile>& files,
                                    const std::unordered_set<std::string>& incomplete) {
  std::vector<LocalManifestFile> records;
  records.reserve(files.size());
  for (const ManifestFile& f : files) {
    if (incomplete.contains(f.path)) continue;
    const fs::path local = local_path_of(game_dir, f.path);
    if (!read_metadata(local)) continue;
    Result<FileMetadata> meta = co_await run_blocking([&local] { return read_metadata(local); });
    if (!meta) co_return Fail(std::move(meta.error()));
    records.push_back(LocalManifestFile{f.path, f.hash, meta->size, meta->modified});
  }
  Result<std::string> text = write_local_manifest(records);
  if (!text) co_return Fail(std::move(text.error()));
  co_return co_await run_blocking([&game_dir, &text] { return replace_cache_file(game_dir, text.value()); });
}

}  // namespace

asio::awaitable<Status> update_from_manifest(std::string manifest_url, std::string base_url, fs::path game_dir,
                                             AppHandle app, HttpSettings http) {
  (void)emit_update_status(app, "Получение манифеста...");
  Result<GameManifest> manifest =
      co_await run_blocking([&manifest_url, &http] { return fetch_manifest(manifest_url, http); });
  if (!manifest) co_return Fail(std::move(manifest.error()));

  // Entries that would leave the game folder take part in nothing that follows.
  std::vector<ManifestFile> files;
  files.reserve(manifest->files.size());
  for (ManifestFile& f : manifest->files) {
    if (stays_inside_game_folder(f.path)) files.push_back(std::move(f));
  }
  manifest->files.clear();

  std::shared_ptr<const CacheMap> cache =
      std::make_shared<const CacheMap>(co_await load_cache(game_dir / kCacheFileName));

  (void)emit_update_status(app, "Проверка локальных файлов...");
  const std::uint64_t hashing_total = total_size(files);
  std::vector<ManifestFile> to_download;
  // Files this run did not bring to the manifest's content get no cache record, so the next run looks
  // at them again: failed checks (left untouched) and failed downloads.
  std::unordered_set<std::string> incomplete;
  if (files.empty() || hashing_total == 0) {
    (void)emit_hashing_progress(app, 100.0);
  } else {
    Result<VerifiedFiles> checked = co_await verify_local_files(app, game_dir, files, cache, hashing_total);
    if (!checked) co_return Fail(std::move(checked.error()));
    to_download = std::move(checked.value().to_download);
    incomplete.insert(std::make_move_iterator(checked.value().failed.begin()),
                      std::make_move_iterator(checked.value().failed.end()));
  }
  cache.reset();

  if (!to_download.empty()) {
    const std::uint64_t download_total = total_size(to_download);
    (void)emit_update_status(app, "Скачивание обновлений...");
    auto client = std::make_shared<HttpClient>(http);
    auto downloaded_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto tracker = std::make_shared<SharedTracker>();
    std::vector<std::string> failed = co_await download_changed_files(
        std::move(to_download), client, game_dir, base_url, app, downloaded_bytes, tracker, download_total);
    {
      std::lock_guard lock(tracker->lock);
      emit_download_complete(app, download_total);
    }
    incomplete.insert(std::make_move_iterator(failed.begin()), std::make_move_iterator(failed.end()));
  }

  (void)emit_update_status(app, "Очистка...");
  if (Status cleaned = co_await clean_up(game_dir, files); !cleaned) co_return cleaned;

  co_return co_await write_cache(game_dir, files, incomplete);
}

}  // namespace launcher::update
