/*
 * Runs one update check. It makes sure the game folder exists, then asks the update API on the
 * blocking pool, sending whether the game executable is present. It then follows the answer's msg:
 * report the version as current, download the full client archive, or update from a manifest. Any
 * failure ends the coroutine with its text; on success it emits a status and a completion event,
 * and returns a text with the version the API gave.
 */
#include "launcher/update/check_for_updates.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "launcher/update/api/api_response.hpp"
#include "launcher/update/api/update_request.hpp"
#include "launcher/update/download_full_client.hpp"
#include "launcher/update/events/update_events.hpp"
#include "launcher/update/file_metadata.hpp"
#include "launcher/update/update_from_manifest.hpp"

namespace launcher::update {

namespace {

constexpr const char* kGameExecutable = "Tessaride.exe";

// Creates the game folder with its missing parents when nothing exists at the path; an existing path,
// folder or not, is left alone.
asio::awaitable<Status> prepare_game_folder(const std::filesystem::path& game_dir) {
  // Metadata that reads means something exists at the path, so even a plain file there skips
  // creation.
  if (read_metadata(game_dir)) co_return Status();
  auto create = [&game_dir]() -> Status {
    std::error_code ec;
    std::filesystem::create_directories(game_dir, ec);
    if (ec) return Fail(os_error_text(ec));
    return {};
  };
  // Creating folders touches the disk, so it runs on the blocking pool rather than on the
  // coroutine's thread.
  co_return co_await run_blocking(create);
}

// Runs the path that the answer's msg names (matched exactly), after testing the fields that path needs.
asio::awaitable<Status> follow_answer(const ApiResponse& answer, const std::filesystem::path& game_dir,
                                      const AppHandle& app, const net::Settings& http) {
  const std::string& msg = answer.msg;
  if (msg == "success") {
    (void)emit_update_status(app, "У вас последняя версия игры.");
    co_return Status();
  }
  // Both messages take the full-client download, which needs the archive URL.
  if (msg == "success install" || msg == "success update full client") {
    if (!answer.url) co_return Fail("API не предоставило URL для скачивания архива");
    co_return co_await download_full_client(*answer.url, game_dir, app, http);
  }
  // Both messages take the manifest path, which needs both the manifest URL and the base URL.
  if (msg == "success update" || msg == "success client files check") {
    if (!answer.manifest_url) co_return Fail("API не предоставило URL манифеста");
    if (!answer.base_url) co_return Fail("API не предоставило базовый URL");
    co_return co_await update_from_manifest(*answer.manifest_url, *answer.base_url, game_dir, app, http);
  }
  // Any other msg, an empty one included, fails with the msg in the text.
  co_return Fail("Неизвестный ответ от API: " + msg);
}

}  // namespace

asio::awaitable<Result<std::string>> check_for_updates(UpdateConfig config, AppHandle app, std::string gameDirectory,
                                                       std::string clientVersion, bool isChecking) {
  const std::filesystem::path game_dir(gameDirectory);
  if (Status prepared = co_await prepare_game_folder(game_dir); !prepared) co_return Fail(prepared.error());

  // True when something at game_dir/kGameExecutable yields metadata; this is sent as isInstall.
  const bool isInstall = read_metadata(game_dir / kGameExecutable).ok();

  (void)emit_update_status(app, "Запрос к серверу обновлений...");
  auto ask = [&config, isInstall, &clientVersion, isChecking] {
    return post_update_request(config, isInstall, clientVersion, isChecking);
  };
  Result<ApiResponse> answer = co_await run_blocking(ask);
  if (!answer) co_return Fail(std::move(answer.error()));

  // A false Return fails before msg is looked at, with the numeric code in the text.
  if (!answer->Return) co_return Fail("API вернуло ошибку (код: " + std::to_string(answer->ReturnCode) + ")");
  // A missing version becomes an empty string in the completion event and the result text.
  const std::string version = answer->version.value_or("");

  // The completion events follow only when the chosen path succeeded.
  if (Status done = co_await follow_answer(answer.value(), game_dir, app, config.http); !done)
    co_return Fail(done.error());

  (void)emit_update_status(app, "Готово к запуску!");
  (void)emit_update_complete(app, version);
  co_return "Обновление до версии " + version + " завершено";
}

}  // namespace launcher::update
