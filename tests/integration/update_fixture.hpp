#pragma once
// Shared pieces of the integration tests: a scratch folder, file helpers, and running the update command
// against the test game server with a recorded event stream.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "integration/event_recorder.hpp"
#include "launcher/update/check_for_updates.hpp"
#include "launcher/update/sha256.hpp"
#include "server/server_fixture.hpp"
#include "server/update_config_fixture.hpp"

namespace launcher::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "launcher-it-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string sha256_of(const std::string& bytes) { return update::sha256_hex(bytes).value(); }

// Every regular file below `root` (links not followed), as paths relative to it with "/".
inline std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs a task on the runtime's worker pool and waits for its value. (co_spawn itself needs a default-
// constructible value type, which Result is not, so the task's value leaves through a promise.)
template <class T>
T run_on_workers(asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  asio::co_spawn(
      shared_runtime().workers(),
      [done, task = std::move(task)]() mutable -> asio::awaitable<void> { done->set_value(co_await std::move(task)); },
      asio::detached);
  return future.get();
}

// One update command against `server`, its events recorded in `events`.
inline Result<std::string> run_update(const GameServer& server, const fs::path& game_dir,
                                      const std::shared_ptr<EventRecorder>& events,
                                      const std::string& client_version = "1.0.0", bool is_checking = true) {
  return run_on_workers(update::check_for_updates(engine_config(server), AppHandle(events), game_dir.string(),
                                                  client_version, is_checking));
}

// The update requests that the server received.
inline std::vector<nlohmann::json> update_requests(const GameServer& server) {
  std::vector<nlohmann::json> out;
  for (auto& r : server.requests())
    if (r["path"] == "/game/GetUpdateV2") out.push_back(std::move(r));
  return out;
}

// Paths of the GET requests under `prefix`, in arrival order.
inline std::vector<std::string> gets_under(const GameServer& server, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    const std::string path = r["path"];
    if (r["method"] == "GET" && path.starts_with(prefix)) out.push_back(path.substr(prefix.size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline nlohmann::json answer(const std::string& msg, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json a = {{"msg", msg}, {"Return", true}, {"ReturnCode", 0}};
  if (extra.is_object()) a.update(extra);
  return a;
}

// A ZIP archive of (name, content) entries in this order; a name ending in "/" is a folder entry.
void make_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries);

// A manifest entry for `content` as served under `path`.
inline nlohmann::json manifest_entry(const std::string& path, const std::string& content) {
  return {{"path", path}, {"hash", sha256_of(content)}, {"size", content.size()}};
}

// A file system mounted for one test (root only); `ok()` is false where mounting is not allowed.
class ScopedMount {
 public:
  ScopedMount(const fs::path& target, const char* type, const char* source, unsigned long flags, const char* options);
  ~ScopedMount();
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  fs::path target_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace launcher::testing
