#pragma once
// The update command: prepares the game folder, asks the game server what to do and installs, updates or
// repairs the game client accordingly.
#include <asio.hpp>
#include <string>

#include "base/event_sink.hpp"
#include "base/result.hpp"

namespace launcher::update {

// The whole run of the update command after its arguments have been read. Answers the completion text
// "Обновление до версии <version> завершено" after emitting "Готово к запуску!" and "update_complete", or
// fails with the rejection text.
asio::awaitable<Result<std::string>> check_for_updates(AppHandle app, std::string gameDirectory,
                                                       std::string clientVersion, bool isChecking);

// The same against another API base address (one ending in "/").
asio::awaitable<Result<std::string>> check_for_updates(std::string api_base_url, AppHandle app,
                                                       std::string gameDirectory, std::string clientVersion,
                                                       bool isChecking);

}  // namespace launcher::update
