#pragma once
// The full-client install: downloads the client's ZIP archive into the game folder as "game_install.zip",
// unpacks it there and deletes it.
#include <asio.hpp>
#include <filesystem>
#include <string>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "net/settings.hpp"

namespace launcher::update {

// Emits "update_status" texts, "download_progress" while the archive arrives and "unzip_progress" while it
// is unpacked. Fails with the text of the step that failed, unchanged.
asio::awaitable<Status> download_full_client(std::string url, std::filesystem::path game_dir, AppHandle app,
                                             net::Settings http);

}  // namespace launcher::update
