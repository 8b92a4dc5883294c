// The whole unpacker on any archive: it writes nothing outside the game folder and leaves no symbolic
// link (nor anything else but folders and regular files) inside it. Each input is unpacked into a fresh
// folder two levels below a scratch folder of this process, so a name that climbs one or two levels
// shows up there. Deflate entries have zlib as their reference, through libzip's own reading (which
// inflates with zlib and checks the directory's CRC-32): when the unpacking succeeds, each file that a
// deflate entry wrote last holds the bytes libzip reads from that entry. ISA-L's inflater takes Huffman
// codes that zlib refuses (incomplete ones); entries with such a code are left out.
#include <stdlib.h>
#include <zip.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.hpp"
#include "fuzz/decoding.hpp"
#include "launcher/update/archive/enclosed_name.hpp"
#include "launcher/update/archive/unzip_archive.hpp"
#include "support/reference_decoders.hpp"

namespace fs = std::filesystem;

namespace {

// Keeps the progress of each written entry.
class ProgressListener final : public launcher::EventSink {
 public:
  launcher::Status emit(const std::string&, const nlohmann::json& payload) override {
    progress.push_back(payload.at("progress").get<double>());
    return {};
  }
  std::vector<double> progress;
};

// This process's scratch folder, made at start and removed when the process ends normally.
const fs::path* scratch = nullptr;

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};

// All of one entry as libzip reads it: raw, or decompressed with its CRC-32 checked. None when it fails.
std::optional<std::string> read_entry(zip_t* za, zip_uint64_t index, zip_flags_t flags) {
  zip_file_t* file = zip_fopen_index(za, index, flags);
  if (!file) return std::nullopt;
  std::string out;
  char buffer[65536];
  zip_int64_t n = 0;
  while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > fuzz::kDecodeBudget) break;
  }
  const bool read = n == 0;
  zip_fclose(file);
  if (!read) return std::nullopt;
  return out;
}

// After a successful run whose written entries `progress` tells: every file a deflate entry wrote last
// holds what libzip reads from that entry.
void require_deflate_entries_as_zlib_reads_them(const fs::path& archive, const fs::path& game,
                                                const std::vector<double>& progress) {
  int error = 0;
  std::unique_ptr<zip_t, ZipDiscard> za(zip_open(archive.c_str(), ZIP_RDONLY, &error));
  fuzz::require(za != nullptr, "an archive that was unpacked opens again");
  const auto n = static_cast<zip_uint64_t>(zip_get_num_entries(za.get(), 0));
  std::map<fs::path, zip_uint64_t> written;  // by the last entry that wrote the file
  for (const double p : progress) {
    const auto index = static_cast<zip_uint64_t>(std::llround(p * static_cast<double>(n) / 100.0)) - 1;
    const char* name = zip_get_name(za.get(), index, ZIP_FL_ENC_STRICT);
    fuzz::require(name != nullptr, "a written entry has a name");
    const auto parts = launcher::update::enclosed_parts(name);
    fuzz::require(parts.has_value(), "a written entry's name stays inside");
    if (std::string_view(name).ends_with('/')) continue;
    fs::path path = game;
    for (const auto part : *parts) path /= std::string(part);
    written[path] = index;
  }
  for (const auto& [path, index] : written) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, 0, &st) != 0 || st.comp_method != ZIP_CM_DEFLATE) continue;
    if (st.size > fuzz::kDecodeBudget) continue;
    const auto raw = read_entry(za.get(), index, ZIP_FL_COMPRESSED);
    if (!raw) continue;
    const auto zlib = reference::inflate(*raw, fuzz::kDecodeBudget);
    if (zlib.reason == "invalid code lengths set" || zlib.reason == "invalid literal/lengths set" ||
        zlib.reason == "invalid distances set")
      continue;
    const auto want = read_entry(za.get(), index, 0);
    fuzz::require(want.has_value(), "what the unpacker inflates, libzip reads through zlib");
    std::ifstream in(path, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fuzz::require(got == *want, "a deflate entry's file holds the bytes libzip reads through zlib");
  }
}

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

  const auto listener = std::make_shared<ProgressListener>();
  const launcher::AppHandle app(listener);
  const auto unpacked = launcher::update::unzip_archive(archive, game, app);

  fuzz::require(names_in(*scratch) == std::set<std::string>{"archive.zip", "run"} &&
                    names_in(run) == std::set<std::string>{"game"},
                "nothing is written outside the game folder");
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    const auto type = e.symlink_status().type();
    fuzz::require(type == fs::file_type::directory || type == fs::file_type::regular,
                  "the game folder holds only folders and regular files");
  }
  if (unpacked) require_deflate_entries_as_zlib_reads_them(archive, game, listener->progress);
  fs::remove_all(run);
  return 0;
}
