/*
 * Keeps key-value stores, one JSON object per file in the plugin's folder, and answers load, get,
 * set and save. A load reads a file on the workers once per name, however many calls wait for it,
 * and registers the result under a new numeric id. Get and set then work on the in-memory object
 * under the store's mutex, and each set bumps its version. A save takes the text and version under
 * that mutex, then writes on the workers through StoreFileWriter, which drops a snapshot older
 * than the one it last wrote. The file is replaced through a synced temporary file and a rename.
 */
#include "framework/plugins/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "framework/app.hpp"
#include "framework/core/bounded_json.hpp"
#include "framework/platform/user_folder.hpp"
#include "framework/plugins/plugins.hpp"

namespace launcher::framework {

namespace {

std::string load_failure(const std::filesystem::path& file, const std::string& reason) {
  return "failed to load store " + file.string() + ": " + reason;
}

std::string save_failure(const std::filesystem::path& file, const std::string& reason) {
  return "failed to save store " + file.string() + ": " + reason;
}

// Creates each prefix of the path in turn with mode 0700 and accepts one that exists: for "/a/b"
// it tries "/", "/a", then "/a/b".
Status make_folders(const std::filesystem::path& folder) {
  std::filesystem::path walked;
  for (const auto& part : folder) {
    walked /= part;
    if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST) return Fail(os_error_text(errno));
  }
  return {};
}

}  // namespace

Result<nlohmann::json> read_store_file(const std::filesystem::path& file) {
  // Opened without waiting, so that a FIFO (whose open waits for a writer) is refused by its type like
  // anything else that is not a regular file; the type is read from the open file itself, not from its
  // name, which could be swapped in between.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // A missing file counts as an empty store, not a failure, so a first load succeeds before any
  // save has run.
  if (!fd) {
    if (errno == ENOENT) return nlohmann::json::object();
    return Fail(load_failure(file, os_error_text(errno)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Fail(load_failure(file, os_error_text(errno)));
  if (!S_ISREG(info.st_mode)) return Fail(load_failure(file, "not a regular file"));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Non-blocking mode is only needed for the open; it is cleared here so the reads below wait for
  // data.
  if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return Fail(load_failure(file, os_error_text(errno)));
  }
  std::string text;
  char buffer[16384];
  // Reads to end of file in 16 KiB pieces and retries a read that a signal interrupted.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(load_failure(file, os_error_text(errno)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto values = parse_bounded_json(text);
  if (!values) {
    // Too deep nesting gets its own text; every other refusal is reported as invalid JSON.
    if (values.error() == JsonRefusal::kTooDeep) return Fail(load_failure(file, "the file " + too_deep_text()));
    return Fail(load_failure(file, "the file is not valid JSON"));
  }
  // Valid JSON that is not an object, such as an array or a number, is refused because get and set
  // look values up by key.
  if (!values->is_object()) return Fail(load_failure(file, "the file does not hold a JSON object"));
  return std::move(values.value());
}

std::string store_file_text(const nlohmann::json& values) {
  // Indents by two spaces; invalid UTF-8 in strings is replaced instead of throwing, so this step
  // cannot fail. The trailing newline ends the file.
  return values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Status write_store_file(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path folder = file.parent_path();
  if (Status made = make_folders(folder); !made) return Fail(save_failure(file, made.error()));
  // ".<name>.XXXXXX" beside the file; appended piece by piece (GCC 12 misreads "." + name at -O3).
  std::string temp = folder.string();
  // The temporary file sits in the same folder as the target, so the rename below stays within one
  // folder.
  temp.append("/.").append(file.filename().string()).append(".XXXXXX");
  // mkostemp replaces the six X's with a unique suffix and creates the file; O_CLOEXEC keeps the
  // descriptor out of child processes.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return Fail(save_failure(file, os_error_text(errno)));
  // The error number is passed in before the descriptor is closed, so a close that sets errno
  // cannot change the reported cause.
  auto failed = [&](int err) {
    (void)fd.reset();
    ::unlink(temp.c_str());
    return Fail(save_failure(file, os_error_text(err)));
  };
  if (Status written = write_all(fd.get(), text); !written) {
    (void)fd.reset();
    ::unlink(temp.c_str());
    return Fail(save_failure(file, written.error()));
  }
  if (::fsync(fd.get()) != 0) return failed(errno);
  // A failed close is reported, and the rename is not done, so the target is only replaced by text
  // that was fully written.
  if (Status closed = fd.reset(); !closed) {
    ::unlink(temp.c_str());
    return Fail(save_failure(file, closed.error()));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return failed(errno);
  // The rename itself reaches the disk with the folder.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed folder sync is ignored because the file has already been replaced.
  if (dir) ::fsync(dir.get());
  return {};
}

// Example: if saves of versions 5 and 3 reach the pool in that order, 5 is written and written_
// becomes 5; 3 then returns success without touching the file, while another 5 would be written
// again.
Status StoreFileWriter::write(std::uint64_t version, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (version < written_) return {};  // a later save has written these changes and more
  if (Status written = write_store_file(file_, text); !written) return written;
  // written_ only advances after a successful write, so after a failed save an older or equal
  // snapshot may still be written.
  written_ = version;
  return {};
}

namespace {

// One open store. The values and version are guarded by mutex, while the writer keeps its own
// lock, so a file write does not hold up get or set.
struct Store {
  explicit Store(std::filesystem::path file, nlohmann::json v) : values(std::move(v)), writer(std::move(file)) {}
  std::mutex mutex;  // values and version
  nlohmann::json values;
  std::uint64_t version = 0;  // counts the changes
  StoreFileWriter writer;
};

// The open stores and the loads in progress, shared with the jobs that finish them.
struct Stores {
  std::mutex mutex;
  std::map<std::string, std::vector<Invocation>> loading;  // file name -> the loads waiting for it
  // A name and its id are added together and only after a successful load; nothing here removes an
  // entry.
  std::map<std::string, std::uint64_t> rid_by_name;
  std::map<std::uint64_t, std::shared_ptr<Store>> by_rid;
  // Ids start at 1 and only grow, so 0 never names a store.
  std::uint64_t next_rid = 1;

  // Returns a shared pointer so the store stays alive while a get, set or save runs; the pointer
  // is null when the id is unknown.
  std::shared_ptr<Store> find(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto it = by_rid.find(rid);
    return it == by_rid.end() ? nullptr : it->second;
  }
};

asio::awaitable<void> load_store(std::shared_ptr<Stores> stores, std::string name, std::filesystem::path file) {
  // Named, not temporary: GCC 12 destroys some temporaries of a co_await expression twice.
  auto job = [file] { return read_store_file(file); };
  auto values = co_await run_blocking(std::move(job));
  std::vector<Invocation> waiting;
  std::uint64_t rid = 0;
  {
    std::lock_guard lock(stores->mutex);
    // The waiters are taken, the pending entry erased and the id registered under one lock. A
    // later load therefore finds either the pending list or the id, or, after a failure, neither,
    // and then it starts a new read.
    waiting = std::move(stores->loading[name]);
    stores->loading.erase(name);
    if (values) {
      rid = stores->next_rid++;
      stores->rid_by_name.emplace(name, rid);
      stores->by_rid.emplace(rid, std::make_shared<Store>(file, std::move(values.value())));
    }
  }
  // A failed load is not remembered: the next load reads the file again, and no save can reach it.
  for (auto& call : waiting) {
    if (values) {
      call.resolve(rid);
    } else {
      call.reject(values.error());
    }
  }
}

asio::awaitable<void> save_store(std::shared_ptr<Store> store, std::string text, std::uint64_t version,
                                 Invocation call) {
  // Named, not temporary: GCC 12 destroys some temporaries of a co_await expression twice.
  auto job = [store, text = std::move(text), version] { return store->writer.write(version, text); };
  auto saved = co_await run_blocking(std::move(job));
  if (!saved) co_return call.reject(saved.error());
  call.resolve(nullptr);
}

// A store is named by a plain file name inside the store folder.
bool is_plain_file_name(const std::string& name) {
  // Rejects an empty name, "." and "..", any slash and any embedded NUL, so folder_ / name stays
  // directly inside the store folder: "a/b" fails, "x.json" passes.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Result<std::uint64_t> rid_arg(const Invocation& call) {
  auto found = call.json_arg("rid");
  if (!found) return Fail(found.error());
  const nlohmann::json* rid = found.value();
  // Any integer that is not negative passes: an unsigned 7 passes by type, a signed 7 by value; a
  // signed -1 fails, and so does 2.5.
  if (!rid->is_number_integer() || (!rid->is_number_unsigned() && rid->get<std::int64_t>() < 0)) {
    return Fail(argument_error(call.command(), "rid", "expected an unsigned integer"));
  }
  return rid->get<std::uint64_t>();
}

class StorePlugin final : public Plugin {
 public:
  explicit StorePlugin(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::string_view name() const override { return "store"; }
  std::string_view command_group() const override { return "store"; }

  Status setup(App& app) override {
    // The folder is only chosen here when none was given; nothing is created until the first save.
    if (folder_.empty()) folder_ = platform::user_folder(platform::UserFolder::data) / app.context().config.identifier;
    return {};
  }

  bool handle(std::string_view command, Invocation& call, const PermissionAuthority::Decision&) override {
    if (command == "load") {
      load(call);
    } else if (command == "get" || command == "set" || command == "save") {
      auto rid = rid_arg(call);
      if (!rid) return call.reject(rid.error()), true;
      auto store = stores_->find(rid.value());
      // Get, set and save need an id that an earlier successful load returned.
      if (!store) return call.reject("no store with id " + std::to_string(rid.value())), true;
      if (command == "get") {
        get(*store, call);
      } else if (command == "set") {
        set(*store, call);
      } else {
        // The shared pointer is moved into save, which hands it on to the coroutine.
        save(std::move(store), call);
      }
    } else {
      return false;
    }
    return true;
  }

 private:
  void load(Invocation& call) {
    auto name = call.string_arg("path");
    if (!name) return call.reject(name.error());
    if (!is_plain_file_name(name.value())) {
      return call.reject(argument_error(call.command(), "path", "expected a file name without folders"));
    }
    std::unique_lock lock(stores_->mutex);
    if (auto open = stores_->rid_by_name.find(name.value()); open != stores_->rid_by_name.end()) {
      const std::uint64_t rid = open->second;
      lock.unlock();
      return call.resolve(rid);
    }
    // Every load of a file that is being read waits for that one read.
    auto [pending, first] = stores_->loading.try_emplace(name.value());
    // The Invocation is moved into the waiting list, and load_store answers it once the read ends.
    pending->second.push_back(std::move(call));
    lock.unlock();
    // Only the call that created the entry starts a read: three loads of "a.json" made before the
    // read ends share that read and all get the same id.
    if (first) {
      asio::co_spawn(shared_runtime().workers(), load_store(stores_, name.value(), folder_ / name.value()),
                     asio::detached);
    }
  }

  static void get(Store& store, Invocation& call) {
    auto key = call.string_arg("key");
    if (!key) return call.reject(key.error());
    nlohmann::json answer;
    {
      std::lock_guard lock(store.mutex);
      auto it = store.values.find(key.value());
      // Answers [value, true] when the key exists and [null, false] otherwise, so a stored null
      // can be told apart from a missing key.
      answer = it == store.values.end() ? nlohmann::json::array({nullptr, false}) : nlohmann::json::array({*it, true});
    }
    call.resolve(answer);
  }

  static void set(Store& store, Invocation& call) {
    auto key = call.string_arg("key");
    if (!key) return call.reject(key.error());
    auto value = call.json_arg("value");
    if (!value) return call.reject(value.error());
    {
      std::lock_guard lock(store.mutex);
      store.values[key.value()] = *value.value();
      // The version rises even when the value does not change, so a save taken after this set
      // carries a higher version than one taken before it.
      ++store.version;
    }
    call.resolve(nullptr);
  }

  static void save(std::shared_ptr<Store> store, Invocation& call) {
    std::string text;
    std::uint64_t version = 0;
    {
      std::lock_guard lock(store->mutex);
      // Text and version come from one lock so the version counts exactly the changes the text
      // holds.
      text = store_file_text(store->values);
      version = store->version;
    }
    asio::co_spawn(shared_runtime().workers(), save_store(std::move(store), std::move(text), version, std::move(call)),
                   asio::detached);
  }

  std::filesystem::path folder_;
  // Shared with the load coroutines, which finish after handle has returned.
  std::shared_ptr<Stores> stores_ = std::make_shared<Stores>();
};

}  // namespace

std::unique_ptr<Plugin> store_plugin(std::filesystem::path folder) {
  return std::make_unique<StorePlugin>(std::move(folder));
}

// Leaves the folder empty so that setup takes it from the application.
std::unique_ptr<Plugin> store_plugin() { return store_plugin({}); }

}  // namespace launcher::framework
