// The store's file: a file that loads nests within the limit, is saved as the store saves it and loads
// again as the same values; a file fails to load as too deep exactly when it nests past the limit, and
// every failure text is valid UTF-8.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/core/bounded_json.hpp"
#include "framework/plugins/store.hpp"
#include "fuzz/fuzz_support.hpp"

using launcher::framework::kMaxJsonDepth;
using launcher::framework::read_store_file;
using launcher::framework::store_file_text;
using launcher::framework::too_deep_text;
using launcher::framework::write_store_file;

namespace {

// A folder of its own under $TMPDIR for the run, removed when the run ends.
struct Folder {
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/store-file-fuzz-XXXXXX";
    fuzz::require(mkdtemp(pattern.data()) != nullptr, "a folder for the store file can be made");
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  const std::filesystem::path file = folder.path / ".settings.dat";
  const std::string_view text = fuzz::bytes_of(data, size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    fuzz::require(static_cast<bool>(out.flush()), "the input can be written as a store file");
  }
  auto loaded = read_store_file(file);
  const bool too_deep = fuzz::nesting_reached(text) > kMaxJsonDepth;
  if (!loaded) {
    fuzz::require(fuzz::valid_utf8(loaded.error()), "a failure text is valid UTF-8");
    fuzz::require(ends_with(loaded.error(), ": the file " + too_deep_text()) == too_deep,
                  "a file fails as too deep exactly when it nests past the limit");
    return 0;
  }
  fuzz::require(!too_deep, "a file that loads nests within the limit");
  fuzz::require(loaded->is_object(), "a file that loads holds an object");

  fuzz::require(write_store_file(file, store_file_text(loaded.value())).ok(), "what was loaded can be saved");
  auto again = read_store_file(file);
  fuzz::require(again.ok(), "the saved file loads");
  fuzz::require(again.value() == loaded.value(), "the saved file loads as the same values");
  return 0;
}
