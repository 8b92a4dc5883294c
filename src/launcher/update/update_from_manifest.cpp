#include "launcher/update/update_from_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "base/saturating_add.hpp"
#include "launcher/common/output_tree.hpp"
#include "launcher/update/download_changed_files.hpp"
#include "launcher/update/events/update_events.hpp"
#include "launcher/update/file_metadata.hpp"
#include "launcher/update/listed_files.hpp"
#include "launcher/update/progress_tracker.hpp"
#include "launcher/update/records/cache_map.hpp"
#include "launcher/update/records/local_manifest_file.hpp"
#include "launcher/update/records/local_manifest_writer.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/records/records.hpp"
#include "launcher/update/verify_local_files.hpp"
#include "net/transfer.hpp"

namespace launcher::update {

namespace fs = std::filesystem;

namespace {

// Room kept after a manifest body for the reader's padding; a stated length beyond the limit reserves nothing.
constexpr std::size_t kBodyRoom = 64;
constexpr std::uint64_t kMaxReservedBody = std::uint64_t{1} << 28;

// The manifest's sizes are the server's word: their sum stops at the largest value, so that it is 0 only
// when every size is 0 and a list with anything in it is always checked and downloaded.
std::uint64_t total_size(const std::vector<ManifestFile>& files) {
  std::uint64_t total = 0;
  for (const ManifestFile& f : files) total = saturating_add(total, f.size);
  return total;
}

// The manifest's body, where it arrived, with room for the reader's padding kept from the start.
class ManifestBody final : public net::StringSink {
 protected:
  Status open(const net::Head& head) override {
    if (head.content_length && *head.content_length <= kMaxReservedBody) {
      try {
        body_.reserve(static_cast<std::size_t>(*head.content_length) + kBodyRoom);
      } catch (const std::bad_alloc&) {
        // the body grows as it arrives instead
      }
    }
    return {};
  }
  Status put(std::string_view chunk) override {
    try {
      body_.append(chunk);
    } catch (const std::exception& e) {
      return Fail(std::string("the manifest does not fit in memory: ") + e.what());
    }
    return {};
  }
};

// The manifest, fetched whole; the answer's status does not matter, only whether the body reads.
Result<GameManifest> fetch_manifest(const std::string& manifest_url, const net::Settings& http) {
  auto url = net::Url::parse(manifest_url, net::Url::Spaces::encoded);
  if (!url) return Fail(std::move(url.error()));
  ManifestBody body;
  auto got = net::perform(http, net::Request{.url = std::move(url.value())}, body);
  if (!got) return Fail(std::move(got.error().text));
  std::string text = body.take();
  return read_game_manifest_body(text);
}

// The hash cache, or an empty map when it is missing, unreadable or malformed in any way. Read straight
// from the file into the map, so that its text is never held whole.
asio::awaitable<CacheMap> load_cache(const fs::path& cache_path) {
  if (!read_metadata(cache_path)) co_return CacheMap{};
  Result<CacheMap> map = co_await run_blocking([&cache_path] { return read_local_manifest_file(cache_path); });
  if (!map) co_return CacheMap{};
  co_return std::move(map.value());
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

// The local path of every listed file, those the run leaves alone included, and the cache file at the top
// of the game folder.
std::unordered_set<std::string> build_keep_set(const fs::path& game_dir, const std::vector<ManifestFile>& files,
                                               const std::vector<RefusedFile>& refused) {
  std::unordered_set<std::string> keep;
  keep.reserve(files.size() + refused.size() + 1);
  for (const ManifestFile& f : files) keep.insert(name_key(local_path_of(game_dir, f.path)));
  for (const RefusedFile& f : refused) keep.insert(name_key(local_path_of(game_dir, f.path)));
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

// Blocking, the whole clean-up in one job: deletes every unlisted file; the first one that cannot be deleted
// ends it.
Status clean_up(const fs::path& game_dir, const std::vector<ManifestFile>& files,
                const std::vector<RefusedFile>& refused) {
  std::vector<fs::path> unlisted;
  {
    const std::unordered_set<std::string> keep = build_keep_set(game_dir, files, refused);
    unlisted = unlisted_files(game_dir, keep);
  }
  for (const fs::path& file : unlisted) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return Fail("Не удалось удалить файл " + file.string() + ": " + os_error_text(ec));
  }
  return {};
}

// The text of the new cache on its way into a temporary file in the game folder, in pieces. The first
// failed write is kept and the rest dropped, so that a failure of the JSON text can still come first.
class CacheFileText {
 public:
  explicit CacheFileText(const fs::path& game_dir)
      : temp_((game_dir / (std::string(kCacheFileName) + ".XXXXXX")).native()) {
    fd_ = UniqueFd(::mkostemp(temp_.data(), O_CLOEXEC));
    if (fd_.get() < 0) {
      failed_ = Fail(os_error_text(errno));
      temp_.clear();
    } else if (::fchmod(fd_.get(), 0644) != 0) {
      failed_ = Fail(os_error_text(errno));
    }
  }
  CacheFileText(const CacheFileText&) = delete;
  CacheFileText& operator=(const CacheFileText&) = delete;
  ~CacheFileText() {
    fd_ = UniqueFd();
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  void write(std::string_view piece) {
    if (failed_) failed_ = write_all(fd_.get(), piece);
  }

  // Makes the text durable and puts it in the cache file's place, so that a run that stops half-way leaves
  // either the old cache or the new one, never a broken one.
  Status replace(const fs::path& cache_file) {
    if (!failed_) return failed_;
    if (::fsync(fd_.get()) != 0) return Fail(os_error_text(errno));
    if (::close(fd_.release()) != 0 && errno != EINTR) return Fail(os_error_text(errno));
    if (::rename(temp_.c_str(), cache_file.c_str()) != 0) return Fail(os_error_text(errno));
    temp_.clear();
    return {};
  }

 private:
  std::string temp_;
  UniqueFd fd_;
  Status failed_;
};

// Blocking, the whole cache write in one job. The new cache: a record for every listed file that is on
// disk, but none for a file whose download did not complete in this run: what lies there is not the
// manifest's content, and the next run must check it. The records are written as they are made.
Status write_cache(const fs::path& game_dir, const std::vector<ManifestFile>& files,
                   const std::unordered_set<std::string>& incomplete) {
  CacheFileText file(game_dir);
  LocalManifestWriter writer([&file](std::string_view piece) { file.write(piece); });
  // A record that cannot be written as JSON fails the write, but only once every file's metadata was
  // read: a failed reading comes first.
  Status json = {};
  std::string local;
  for (const ManifestFile& f : files) {
    if (incomplete.contains(f.path)) continue;
    local = local_path_of(game_dir, f.path).native();
    if (!read_metadata(local)) continue;
    Result<FileMetadata> meta = read_metadata(local);
    if (!meta) return Fail(std::move(meta.error()));
    if (json) json = writer.add(f.path, f.hash, meta->size, meta->modified);
  }
  if (!json) return json;
  writer.finish();
  return file.replace(game_dir / kCacheFileName);
}

}  // namespace

asio::awaitable<Status> update_from_manifest(std::string manifest_url, std::string base_url, fs::path game_dir,
                                             AppHandle app, net::Settings http) {
  (void)emit_update_status(app, "Получение манифеста...");
  Result<GameManifest> manifest =
      co_await run_blocking([&manifest_url, &http] { return fetch_manifest(manifest_url, http); });
  if (!manifest) co_return Fail(std::move(manifest.error()));

  // Entries that would leave the game folder take part in nothing that follows; the rest are grouped by the
  // file they name, and each step after this one works on the groups.
  std::erase_if(manifest->files, [](const ManifestFile& f) { return !stays_inside_game_folder(f.path); });
  ListedFiles listed = list_files(std::move(manifest->files));
  auto files = std::make_shared<std::vector<ManifestFile>>(std::move(listed.files));

  std::shared_ptr<const CacheMap> cache =
      std::make_shared<const CacheMap>(co_await load_cache(game_dir / kCacheFileName));

  (void)emit_update_status(app, "Проверка локальных файлов...");
  for (const RefusedFile& f : listed.refused) report_check_failure(f.text);
  const std::uint64_t hashing_total = total_size(*files);
  std::vector<ManifestFile> to_download;
  // Files this run did not bring to the manifest's content get no cache record, so the next run looks
  // at them again: failed checks (left untouched) and failed downloads.
  std::unordered_set<std::string> incomplete;
  if (files->empty() || hashing_total == 0) {
    (void)emit_hashing_progress(app, 100.0);
  } else {
    std::shared_ptr<const std::vector<ManifestFile>> checked_files = files;
    Result<VerifiedFiles> checked = co_await verify_local_files(app, game_dir, checked_files, cache, hashing_total);
    if (!checked) co_return Fail(std::move(checked.error()));
    to_download = std::move(checked.value().to_download);
    incomplete.insert(std::make_move_iterator(checked.value().failed.begin()),
                      std::make_move_iterator(checked.value().failed.end()));
  }
  cache.reset();

  if (!to_download.empty()) {
    const std::uint64_t download_total = total_size(to_download);
    (void)emit_update_status(app, "Скачивание обновлений...");
    auto tracker = std::make_shared<SharedTracker>();
    // Named, not temporary: GCC 12 destroys some temporaries of a co_await expression twice.
    DownloadStage stage{.list = std::move(to_download),
                        .http = http,
                        .game_dir = game_dir,
                        .base_url = base_url,
                        .app = app,
                        .downloaded_bytes = std::make_shared<std::atomic<std::uint64_t>>(0),
                        .tracker = tracker,
                        .total = download_total};
    std::vector<std::string> failed = co_await download_changed_files(std::move(stage));
    {
      std::lock_guard lock(tracker->lock);
      emit_download_complete(app, download_total);
    }
    incomplete.insert(std::make_move_iterator(failed.begin()), std::make_move_iterator(failed.end()));
  }

  (void)emit_update_status(app, "Очистка...");
  if (Status cleaned =
          co_await run_blocking([&game_dir, &files, &listed] { return clean_up(game_dir, *files, listed.refused); });
      !cleaned) {
    co_return cleaned;
  }

  co_return co_await run_blocking(
      [&game_dir, &files, &incomplete] { return write_cache(game_dir, *files, incomplete); });
}

}  // namespace launcher::update
