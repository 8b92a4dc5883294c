#pragma once
// The package download: fetched into a private, unnamed file in the cache folder and verified against the
// configured key before anything else reads it; a kept package is verified again before it is started.
#include <cstdint>
#include <filesystem>

#include "base/result.hpp"
#include "framework/plugins/updater/feed.hpp"
#include "framework/plugins/updater/minisign.hpp"
#include "framework/plugins/updater/package_file.hpp"
#include "net/settings.hpp"

namespace launcher::framework::updater {

inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

// Blocking. The verified package, closed for writing; on any failure the file is gone and the text says
// why (the download's failure, or the verification's reason). `network` gives the trust, time-outs and
// protocols; the package's size cap applies on top.
Result<PackageFile> download_package(const Update& update, const PublicKey& key, const std::filesystem::path& folder,
                                     const net::Settings& network, std::uint64_t max_bytes = kMaxPackageBytes);

// Checks the downloaded package, read through a private mapping of its read-only descriptor, against the
// signature file text; the failure is the download's: "the update package failed verification: " and the
// reason.
Status verify_package(const PackageFile& package, const PublicKey& key, std::string_view signature);

}  // namespace launcher::framework::updater
