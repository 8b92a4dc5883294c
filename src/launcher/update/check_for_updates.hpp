#pragma once
// The update command: prepares the game folder, asks the game server what to do and installs, updates or
// repairs the game client accordingly.
#include <asio.hpp>
#include <string>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "launcher/update/api/update_config.hpp"

namespace launcher::update {

// The whole run of the update command after its arguments have been read, against the configured API and
// with the configured transfer settings. Answers the completion text "Обновление до версии <version>
// завершено" after emitting "Готово к запуску!" and "update_complete", or fails with the rejection text.
asio::awaitable<Result<std::string>> check_for_updates(UpdateConfig config, AppHandle app, std::string gameDirectory,
                                                       std::string clientVersion, bool isChecking);

}  // namespace launcher::update
