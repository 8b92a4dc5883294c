// The whole unpacker on any archive: it writes nothing outside the game folder and leaves no symbolic
// link (nor anything else but folders and regular files) inside it. Each input is unpacked into a fresh
// folder two levels below a scratch folder of this process, so a name that climbs one or two levels
// shows up there.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "base/event_sink.hpp"
#include "fuzz/fuzz_support.hpp"
#include "launcher/update/archive/unzip_archive.hpp"

namespace fs = std::filesystem;

namespace {

class NoListener final : public launcher::EventSink {
 public:
  launcher::Status emit(const std::string&, const nlohmann::json&) override { return {}; }
};

// This process's scratch folder, made at start and removed when the process ends normally.
const fs::path* scratch = nullptr;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "fuzz_unzip.XXXXXX").string();
  fuzz::require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
  scratch = new fs::path(pattern);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(*scratch, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path archive = *scratch / "archive.zip";
  const fs::path run = *scratch / "run";
  const fs::path game = run / "game";
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fs::create_directories(game);

  const launcher::AppHandle app(std::make_shared<NoListener>());
  (void)launcher::update::unzip_archive(archive, game, app);

  fuzz::require(names_in(*scratch) == std::set<std::string>{"archive.zip", "run"} &&
                    names_in(run) == std::set<std::string>{"game"},
                "nothing is written outside the game folder");
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    const auto type = e.symlink_status().type();
    fuzz::require(type == fs::file_type::directory || type == fs::file_type::regular,
                  "the game folder holds only folders and regular files");
  }
  fs::remove_all(run);
  return 0;
}
