// Runs one operation of the update engine on existing data and exits, so that a script can time it and
// read its peak memory beside the tools a user would pick instead. Events go to a sink that drops them.
//
//   engine_bench verify <game_dir> <manifest.json> [<cache.json>]
//   engine_bench download <base_url> <game_dir> <manifest.json>     (CA file from $BENCH_CA_FILE)
//   engine_bench unzip <archive> <dest>
//   engine_bench makecache <game_dir> <manifest.json> <out.json>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event_sink.hpp"
#include "base/runtime.hpp"
#include "build_settings.hpp"
#include "launcher/update/api/update_config.hpp"
#include "launcher/update/archive/unzip_archive.hpp"
#include "launcher/update/download_changed_files.hpp"
#include "launcher/update/file_metadata.hpp"
#include "launcher/update/records/local_manifest_file.hpp"
#include "launcher/update/records/manifest_path.hpp"
#include "launcher/update/records/records.hpp"
#include "launcher/update/verify_local_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using namespace launcher::update;

// Accepts every event and drops it with success, so the engine's progress reports cost no delivery
// and can never fail a stage.
class DiscardSink final : public EventSink {
 public:
  Status emit(const std::string&, const nlohmann::json&) override { return {}; }
};

// Each call makes a new sink; every command builds a fresh handle for each engine call.
AppHandle discarding_app() { return AppHandle(std::make_shared<DiscardSink>()); }

// The whole file, read as the synchronisation receives a body: into one buffer with room for the reader's
// padding.
Result<std::string> read_text(const fs::path& p) {
  std::error_code ec;
  // file_size reports a missing or unreadable file through ec instead of throwing; the failure
  // text is the path, a colon and the system's message.
  const auto size = fs::file_size(p, ec);
  if (ec) return Fail(p.string() + ": " + ec.message());
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  text.reserve(text.size() + 64);
  std::ifstream in(p, std::ios::binary);
  // Getting fewer bytes than file_size reported fails the whole read instead of returning a
  // shortened body.
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return Fail("cannot read " + p.string());
  return text;
}

// A read failure passes through unchanged, since it already names the path; a parse failure gets
// the path put in front.
Result<GameManifest> load_manifest(const fs::path& p) {
  auto text = read_text(p);
  if (!text) return Fail(std::move(text.error()));
  auto manifest = read_game_manifest_body(text.value());
  if (!manifest) return Fail(p.string() + ": " + manifest.error());
  return manifest;
}

// The stated sizes of all listed files, handed to the verify and download stages as their total.
std::uint64_t total_size(const std::vector<ManifestFile>& files) {
  std::uint64_t total = 0;
  for (const ManifestFile& f : files) total += f.size;
  return total;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// use_future needs a default-constructible value, which a Result is not.
template <class T>
asio::awaitable<std::optional<T>> held(asio::awaitable<T> task) {
  // The optional is default-constructible when empty, so the future can hold it; it always holds
  // the value when the task completes.
  co_return co_await std::move(task);
}

// Runs a coroutine on the runtime's worker pool and waits for its value.
template <class T>
T run_on_workers(asio::awaitable<T> task) {
  // get() blocks the calling thread until the coroutine ends on the worker pool; an exception
  // thrown by the task comes out of get() instead of a value.
  return std::move(*asio::co_spawn(shared_runtime().workers(), held(std::move(task)), asio::use_future).get());
}

// When the last file hash of a verification ended: the stage itself ends only at the progress reporter's
// next 100 ms tick after that.
std::chrono::steady_clock::time_point g_verify_start;
// Nanoseconds after g_verify_start; 0 means no hash ended, and cmd_verify then prints no line for
// it.
std::atomic<std::int64_t> g_last_hash_end_ns{0};

// Stands in for calculate_file_hash and records when each hash ended. It can run on several
// threads at once, so only the latest end time is kept.
Result<std::string> timed_file_hash(int fd) {
  Result<std::string> hash = calculate_file_hash(fd);
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - g_verify_start).count();
  std::int64_t seen = g_last_hash_end_ns.load();
  // A failed compare_exchange_weak reloads seen. The loop ends when the swap succeeds or another
  // thread already stored a later time: with 5e9 stored and at = 6e9, 6e9 is stored; if 7e9
  // arrived first, seen becomes 7e9 and nothing changes.
  while (at > seen && !g_last_hash_end_ns.compare_exchange_weak(seen, at)) {
  }
  return hash;
}

// Prints the text with the program's prefix and gives exit code 1.
int fail(const std::string& text) {
  std::cerr << "engine_bench: " << text << "\n";
  return 1;
}

// Times three phases apart: reading the manifest, reading the cache, and the engine's
// verification. Only the last runs on the worker pool.
int cmd_verify(const fs::path& game_dir, const fs::path& manifest_path, const char* cache_path) {
  const auto reading = std::chrono::steady_clock::now();
  auto manifest = load_manifest(manifest_path);
  if (!manifest) return fail(manifest.error());
  const double manifest_seconds = seconds_since(reading);
  const auto cache_reading = std::chrono::steady_clock::now();
  // Without a cache path the map stays empty, so the verification runs with no cache records.
  auto cache = std::make_shared<CacheMap>();
  if (cache_path != nullptr) {
    auto map = read_local_manifest_file(cache_path);
    if (!map) return fail(std::string(cache_path) + ": " + map.error());
    *cache = std::move(map.value());
  }
  const double cache_seconds = seconds_since(cache_reading);
  // The count and the total are taken here, before the list is moved out of the manifest.
  const std::size_t listed = manifest->files.size();
  const std::uint64_t total = total_size(manifest->files);
  auto files = std::make_shared<const std::vector<ManifestFile>>(std::move(manifest->files));
  const auto start = std::chrono::steady_clock::now();
  // Set before the run, so the last-hash time and elapsed are measured from the same start.
  g_verify_start = start;
  // Blocks the main thread until the verification is over; the cache is handed over as a pointer
  // to const.
  auto result = run_on_workers(verify_local_files(discarding_app(), game_dir, std::move(files),
                                                  std::shared_ptr<const CacheMap>(cache), total, timed_file_hash));
  const double elapsed = seconds_since(start);
  if (!result) return fail(result.error());
  std::printf("verify: manifest read in %.3f s, %zu cache records read in %.3f s\n", manifest_seconds, cache->size(),
              cache_seconds);
  // Stays 0 when no hash was recorded, and the line is then left out.
  if (const std::int64_t ns = g_last_hash_end_ns.load(); ns > 0) {
    std::printf("verify: %.3f s to the last file hash\n", static_cast<double>(ns) / 1e9);
  }
  std::printf("verify: %zu listed, %zu need download, %zu failed, %.3f s in the engine\n", listed,
              result->to_download.size(), result->failed.size(), elapsed);
  return 0;
}

int cmd_download(const std::string& base_url, const fs::path& game_dir, const fs::path& manifest_path) {
  // The build's trust, as the launcher has it, unless the script names another authority.
  net::Settings http = engine_http_settings(build_settings::kExtraCaFile);
  // An empty BENCH_CA_FILE counts as unset and keeps the build's own authority.
  if (const char* ca = std::getenv("BENCH_CA_FILE"); ca != nullptr && *ca != '\0') http.ca_file = ca;
  auto manifest = load_manifest(manifest_path);
  if (!manifest) return fail(manifest.error());
  const std::size_t listed = manifest->files.size();
  const std::uint64_t total = total_size(manifest->files);
  // The update command makes the game folder before any download; so does the driver.
  std::error_code ec;
  // create_directories succeeds when the folder already exists, so repeated runs into the same
  // folder work.
  fs::create_directories(game_dir, ec);
  if (ec) return fail(game_dir.string() + ": " + ec.message());
  // Given to the stage as its downloaded_bytes counter and read once the run is over, for the byte
  // count printed below.
  auto downloaded = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto start = std::chrono::steady_clock::now();
  // The stage gives back the files that failed; only their count is used here, and whether there
  // are any.
  auto failed = run_on_workers(download_changed_files(DownloadStage{.list = std::move(manifest->files),
                                                                    .http = std::move(http),
                                                                    .game_dir = game_dir,
                                                                    .base_url = base_url,
                                                                    .app = discarding_app(),
                                                                    .downloaded_bytes = downloaded,
                                                                    .tracker = std::make_shared<SharedTracker>(),
                                                                    .total = total}));
  const double elapsed = seconds_since(start);
  std::printf("download: %zu listed, %zu failed, %llu bytes, %.3f s in the engine\n", listed, failed.size(),
              static_cast<unsigned long long>(downloaded->load()), elapsed);
  // Exit code 1 when any file failed, so a script can tell a partial download from a full one.
  return failed.empty() ? 0 : 1;
}

// Only the unpacking is timed; the destination folder is made before the clock starts.
int cmd_unzip(const fs::path& archive, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(dest.string() + ": " + ec.message());
  const auto start = std::chrono::steady_clock::now();
  Status st = unzip_archive(archive, dest, discarding_app());
  const double elapsed = seconds_since(start);
  if (!st) return fail(st.error());
  std::printf("unzip: %.3f s in the engine\n", elapsed);
  return 0;
}

// A hash cache of the files as they are now, as the synchronisation would write it after a run.
int cmd_makecache(const fs::path& game_dir, const fs::path& manifest_path, const fs::path& out_path) {
  // Files that cannot be read from disk are skipped, so the cache lists only files that are
  // present. Each record takes the manifest's hash without hashing the file, together with the
  // size and modified time found on disk.
  auto manifest = load_manifest(manifest_path);
  if (!manifest) return fail(manifest.error());
  std::vector<LocalManifestFile> records;
  records.reserve(manifest->files.size());
  for (const ManifestFile& f : manifest->files) {
    auto meta = read_metadata(local_path_of(game_dir, f.path));
    if (!meta) continue;
    records.push_back(
        LocalManifestFile{.path = f.path, .hash = f.hash, .size = meta->size, .modified = meta->modified});
  }
  auto text = write_local_manifest(records);
  if (!text) return fail(text.error());
  // trunc replaces whatever the output file held before.
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << text.value();
  out.close();
  // Checked after close, so a failure to open, to write or to flush the buffered text all end
  // here.
  if (!out) return fail("cannot write " + out_path.string());
  std::printf("makecache: %zu records\n", records.size());
  return 0;
}

// Exit code 2, apart from the 1 that a failing command gives.
int usage() {
  std::cerr << "usage:\n"
               "  engine_bench verify <game_dir> <manifest.json> [<cache.json>]\n"
               "  engine_bench download <base_url> <game_dir> <manifest.json>   (CA file from $BENCH_CA_FILE)\n"
               "  engine_bench unzip <archive> <dest>\n"
               "  engine_bench makecache <game_dir> <manifest.json> <out.json>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is left out, so args[i] is argv[i + 1]: for "verify g m c" args.size() is 4
  // and the cache path is argv[4].
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string_view cmd = args[0];
  if (cmd == "verify" && (args.size() == 3 || args.size() == 4))
    return cmd_verify(argv[2], argv[3], args.size() == 4 ? argv[4] : nullptr);
  if (cmd == "download" && args.size() == 4) return cmd_download(argv[2], argv[3], argv[4]);
  if (cmd == "unzip" && args.size() == 3) return cmd_unzip(argv[2], argv[3]);
  if (cmd == "makecache" && args.size() == 4) return cmd_makecache(argv[2], argv[3], argv[4]);
  // An unknown command, or a known one with the wrong number of arguments, prints the usage and
  // gives exit code 2.
  return usage();
}
