#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/os_error.hpp"
#include "base/runtime.hpp"
#include "launcher/commands/commands.hpp"

namespace launcher {

namespace {

// Removes a folder and everything below it. Links are removed as links and never followed, also when the
// folder itself is one; a name that is not a folder is refused with "not a directory".
Status remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (ec) return Fail(os_error_text(ec));
  if (std::filesystem::is_symlink(status)) {
    if (!std::filesystem::remove(folder, ec)) return Fail(os_error_text(ec ? ec.value() : ENOENT));
    return {};
  }
  if (!std::filesystem::is_directory(status)) return Fail(os_error_text(ENOTDIR));
  std::filesystem::remove_all(folder, ec);
  if (ec) return Fail(os_error_text(ec));
  return {};
}

}  // namespace

asio::awaitable<Status> uninstall_game(std::string gameDirectory) {
  struct stat st {};
  if (::stat(gameDirectory.c_str(), &st) != 0) co_return Status();  // nothing to remove
  auto job = [folder = std::filesystem::path(gameDirectory)] { return remove_folder(folder); };
  Status removed = co_await run_blocking(std::move(job));
  if (!removed) co_return Fail(std::string(kRemoveFailed) + removed.error());
  co_return Status();
}

}  // namespace launcher
