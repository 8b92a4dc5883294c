#pragma once
// The installer-kind marker: a small data section of its own, recording how the launcher was packaged.
#include <string_view>

namespace launcher::package {

// The marker text as stored ("NSS").
std::string_view installer_kind_marker();

// The installer kind the marker names: "nsis" for "NSS"; empty for a marker it does not know.
std::string_view installer_kind();

}  // namespace launcher::package
