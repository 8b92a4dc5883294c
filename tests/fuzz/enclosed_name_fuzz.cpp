// The enclosed-name rule against the standard library's lexical normalisation: a name without a NUL, a
// root, a drive or a network prefix is enclosed exactly when its normal form does not climb above the top,
// and then its parts are the parts of that normal form; the path form joins the same parts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "launcher/update/archive/enclosed_name.hpp"
#include "launcher/update/archive/unzip_archive.hpp"

namespace fs = std::filesystem;
using launcher::update::enclosed_name;
using launcher::update::enclosed_parts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = fuzz::bytes_of(data, size);
  const auto parts = enclosed_parts(name);
  const auto path = enclosed_name(name);
  fuzz::require(parts.has_value() == path.has_value(), "the parts and the path agree on whether it is enclosed");

  const bool separator_first = !name.empty() && (name[0] == '/' || name[0] == '\\');
  const bool drive =
      name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  if (name.find('\0') != std::string_view::npos || separator_first || drive) {
    fuzz::require(!parts, "a name with a NUL, a root or a drive is not enclosed");
    return 0;
  }

  std::string slashed(name);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::vector<std::string> normal;
  for (const auto& element : fs::path(slashed).lexically_normal())
    if (!element.empty() && element != ".") normal.push_back(element.string());
  const bool climbs = !normal.empty() && normal.front() == "..";
  fuzz::require(parts.has_value() == !climbs, "a name is enclosed exactly when its normal form stays inside");
  if (!parts) return 0;

  fuzz::require(parts->size() == normal.size(), "the parts are those of the normal form");
  fs::path joined;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const std::string_view part = (*parts)[i];
    fuzz::require(part == normal[i], "the parts are those of the normal form");
    fuzz::require(part.find_first_of("/\\") == std::string_view::npos && part != "." && part != "..",
                  "no part is a separator, \".\" or \"..\"");
    joined /= fs::path(std::string(part));
  }
  fuzz::require(*path == joined && path->is_relative(), "the path joins the parts");
  return 0;
}
