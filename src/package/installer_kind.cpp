#include "package/installer_kind.hpp"

#include <cstdint>

namespace launcher::package {
namespace {

// Pointer and length of the marker text, two 64-bit values.
struct InstallerMarker {
  const char* ptr;
  std::uint64_t len;
};
static_assert(sizeof(InstallerMarker) == 16);

constexpr char kNsisMarker[] = {'N', 'S', 'S'};

__attribute__((section(".launcher_installer"), used))
const InstallerMarker kInstallerMarker{kNsisMarker, sizeof(kNsisMarker)};

}  // namespace

std::string_view installer_kind_marker() {
  // Read through a volatile view so the answer comes from the section, not from a folded constant.
  const volatile InstallerMarker& marker = kInstallerMarker;
  return {marker.ptr, static_cast<std::size_t>(marker.len)};
}

std::string_view installer_kind() {
  if (installer_kind_marker() == "NSS") return "nsis";
  return {};
}

}  // namespace launcher::package
