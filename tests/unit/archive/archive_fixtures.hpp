#pragma once
// Shared helpers of the archive tests: the generated archives, scratch folders and an event recorder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/event_sink.hpp"
#include "launcher/update/archive/entry_stream.hpp"
#include "launcher/update/archive/stored_names.hpp"

namespace archive_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The archives of tests/fixtures/make_archives.py, generated once into the build tree and again whenever
// the generator changes. Test processes may run in parallel: a lock file keeps them to one generation.
inline const fs::path& fixtures() {
  static const fs::path dir = [] {
    const fs::path script = fs::path(TESTS_SOURCE_DIR) / "fixtures" / "make_archives.py";
    const fs::path root = fs::path(TESTS_BINARY_DIR) / "archive_fixtures";
    const fs::path out = root / "out";
    fs::create_directories(root);
    const int lock = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(lock, 0);
    ::flock(lock, LOCK_EX);
    const std::string stamp = std::to_string(fs::last_write_time(script).time_since_epoch().count());
    if (read_file(root / "stamp") != stamp) {
      const std::string cmd = "python3 '" + script.string() + "' '" + out.string() + "'";
      const int rc = std::system(cmd.c_str());
      EXPECT_EQ(rc, 0) << cmd;
      if (rc == 0) write_file(root / "stamp", stamp);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return out;
  }();
  return dir;
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("archive_test_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

class Recorder : public launcher::EventSink {
 public:
  launcher::Status emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    return {};
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The `progress` values of the recorded unzip_progress events, in order.
  std::vector<double> progress() {
    std::vector<double> out;
    for (const auto& e : events()) {
      EXPECT_EQ(e.name, "unzip_progress");
      EXPECT_TRUE(e.payload.is_object() && e.payload.size() == 1 && e.payload["progress"].is_number_float())
          << e.payload.dump();
      out.push_back(e.payload["progress"].get<double>());
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Hands out a byte string in chunks of one size, so that every chunk boundary lands somewhere else.
class Chunks final : public launcher::update::ChunkSource {
 public:
  Chunks(std::string data, std::size_t size) : data_(std::move(data)), size_(size) {}
  launcher::Result<std::span<const unsigned char>> next() override {
    const std::size_t n = std::min(size_, data_.size() - pos_);
    std::span<const unsigned char> out(reinterpret_cast<const unsigned char*>(data_.data()) + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class Collect final : public launcher::update::ChunkSink {
 public:
  launcher::Status write(std::span<const unsigned char> bytes) override {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  std::string out;
};

// What a decoder made of an input, and how it ended.
struct Decoded {
  launcher::Status status;
  std::string out;
};

// Runs `decode(source, sink)` on `input` handed out in chunks of `chunk` bytes.
template <class Decode>
Decoded run(const std::string& input, std::size_t chunk, Decode decode) {
  Chunks in(input, chunk);
  Collect out;
  auto st = decode(in, out);
  return {st, out.out};
}

// The compressed bytes of one entry of a fixture archive, as libzip hands them to the decoders, with what
// the unpacker tells the decoders about it.
struct RawEntry {
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // the general-purpose bit flags, as the central directory stores them
  std::uint64_t size = 0;
  std::string data;
};

inline RawEntry raw_entry(const fs::path& archive, const char* name) {
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(za, nullptr) << archive;
  RawEntry entry;
  if (!za) return entry;
  zip_stat_t st;
  EXPECT_EQ(zip_stat(za, name, 0, &st), 0) << archive << " " << name;
  entry.method = st.comp_method;
  entry.size = st.size;
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << archive;
  const auto stored = launcher::update::read_stored_names(za, fd);
  EXPECT_TRUE(stored.ok()) << archive;
  if (stored) entry.flags = stored->flags(st.index);
  ::close(fd);
  zip_file_t* file = zip_fopen(za, name, ZIP_FL_COMPRESSED);
  EXPECT_NE(file, nullptr) << archive << " " << name;
  if (file) {
    entry.data.resize(st.comp_size);
    EXPECT_EQ(zip_fread(file, entry.data.data(), st.comp_size), static_cast<zip_int64_t>(st.comp_size));
    zip_fclose(file);
  }
  zip_discard(za);
  return entry;
}

// Every regular file below `root`, as relative path -> content; folders as "path/" -> "".
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink())
      out[rel] = "<link>";
    else if (e.is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = read_file(e.path());
  }
  return out;
}

}  // namespace archive_test
