#pragma once
// The download stage of a manifest synchronisation: fetches every listed file from the game file server
// into the game folder, eight at a time, counting every written byte into the shared progress. Each of the
// eight download slots keeps one transfer handle for the files it fetches one after another, so their
// connections to the file server are reused.
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_sink.hpp"
#include "launcher/update/progress_tracker.hpp"
#include "launcher/update/records/records.hpp"
#include "net/settings.hpp"

namespace launcher::update {

// The one tracker of a download stage; the lock is held around a single update_progress call.
struct SharedTracker {
  std::mutex lock;
  ProgressTracker tracker;
};

// What one download stage is given: the list that it consumes, and what its jobs share.
struct DownloadStage {
  std::vector<ManifestFile> list;  // each entry names a file of its own (list_files has grouped them)
  net::Settings http;              // how every download of the stage runs
  std::filesystem::path game_dir;
  std::string base_url;
  AppHandle app;
  std::shared_ptr<std::atomic<std::uint64_t>> downloaded_bytes;  // every written byte, only growing
  std::shared_ptr<SharedTracker> tracker;
  std::uint64_t total = 0;  // the sum of the list's sizes, stopping at the largest value
};

// Downloads every entry (base_url immediately followed by its path) into game_dir. A failed file writes
// "Ошибка скачивания файла: <text>" to the standard error stream and the stage goes on.
// Returns the manifest paths whose download did not complete.
asio::awaitable<std::vector<std::string>> download_changed_files(DownloadStage stage);

}  // namespace launcher::update
