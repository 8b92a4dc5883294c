#pragma once
// Semantic versions (SemVer 2.0.0): strict reading and precedence.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers; empty for a release
  std::string build;             // build metadata; takes no part in precedence
};

Result<Version> parse_version(std::string_view text);

// Precedence: negative when a < b, 0 when they are equal in precedence, positive when a > b. A
// pre-release is lower than its release; build metadata is ignored.
int compare_versions(const Version& a, const Version& b);

}  // namespace launcher
