#pragma once
// The update feed document and the decision it leads to for the running launcher.
//
//   {"version": "1.0.6", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
//
// A document for one platform may carry `url` and `signature` at the top level instead of `platforms`.
// `notes` and `pub_date` may be left out; keys the reader does not know are ignored.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/semver.hpp"

namespace launcher::framework::updater {

// The key under which the feed lists the package of this build.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Update {
  std::string version;                  // the feed's text
  std::optional<std::string> notes;     // the release notes
  std::optional<std::string> pub_date;  // RFC 3339
  std::string url;                      // an HTTPS address
  std::string signature;                // the minisign signature file, decoded from its standard Base64
};

// Reads the document strictly (duplicate keys, exact types) and gives the update it offers to a launcher
// of version `current` on `platform`: nothing when the feed's version is not newer; a failure text when
// the document cannot be read or a newer version has no package for the platform.
Result<std::optional<Update>> read_feed(std::string_view document, const Version& current,
                                        std::string_view platform = kPlatformKey);

// The RFC 3339 date-time form ("2025-01-31T12:00:00Z", "2025-01-31T12:00:00.5+03:00").
bool is_rfc3339_date_time(std::string_view text);

}  // namespace launcher::framework::updater
