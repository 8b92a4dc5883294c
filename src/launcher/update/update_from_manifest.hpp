#pragma once
// Manifest synchronisation: brings the game folder into line with the game client's file manifest (checks
// the listed files, downloads the missing and changed ones, deletes every unlisted file, rewrites the hash
// cache "local_manifest.json").
#include <asio.hpp>
#include <filesystem>
#include <string>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "net/settings.hpp"

namespace launcher::update {

// Fails with the text of the step that failed, unchanged. Reads, writes and deletes nothing outside
// game_dir.
asio::awaitable<Status> update_from_manifest(std::string manifest_url, std::string base_url,
                                             std::filesystem::path game_dir, AppHandle app, net::Settings http);

}  // namespace launcher::update
