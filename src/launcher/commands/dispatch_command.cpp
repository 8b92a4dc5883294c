#include "launcher/commands/dispatch_command.hpp"

#include <string_view>

#include "launcher/commands/commands.hpp"
#include "base/runtime.hpp"
#include "launcher/update/check_for_updates.hpp"

namespace launcher {

namespace {

enum class Command { none, launch_game, is_file_exist, uninstall_game, check_for_updates };

// By length first, then by content: exact, case-sensitive.
Command command_of(std::string_view name) {
  switch (name.size()) {
    case 11: return name == "launch_game" ? Command::launch_game : Command::none;
    case 13: return name == "is_file_exist" ? Command::is_file_exist : Command::none;
    case 14: return name == "uninstall_game" ? Command::uninstall_game : Command::none;
    case 17: return name == "check_for_updates" ? Command::check_for_updates : Command::none;
    default: return Command::none;
  }
}

asio::awaitable<void> run_uninstall(framework::Invocation call) {
  auto folder = call.string_arg("gameDirectory");
  if (!folder) co_return call.reject(folder.error());
  Status done = co_await uninstall_game(std::move(folder.value()));
  if (!done) co_return call.reject(done.error());
  call.resolve(nullptr);
}

asio::awaitable<void> run_check_for_updates(framework::Invocation call) {
  AppHandle app = call.caller().app;
  auto folder = call.string_arg("gameDirectory");
  if (!folder) co_return call.reject(folder.error());
  auto version = call.string_arg("clientVersion");
  if (!version) co_return call.reject(version.error());
  auto checking = call.bool_arg("isChecking");
  if (!checking) co_return call.reject(checking.error());
  auto answer = co_await update::check_for_updates(std::move(app), std::move(folder.value()),
                                                   std::move(version.value()), checking.value());
  if (!answer) co_return call.reject(answer.error());
  call.resolve(answer.value());
}

}  // namespace

bool dispatch_command(framework::Invocation& call) {
  switch (command_of(call.command())) {
    case Command::launch_game: {
      auto game_path = call.string_arg("gamePath");
      if (!game_path) return call.reject(game_path.error()), true;
      auto args = call.string_arg("args");
      if (!args) return call.reject(args.error()), true;
      if (Status started = launch_game(game_path.value(), args.value()); !started) {
        call.reject(started.error());
      } else {
        call.resolve(nullptr);
      }
      return true;
    }
    case Command::is_file_exist: {
      auto path = call.string_arg("path");
      if (!path) return call.reject(path.error()), true;
      call.resolve(is_file_exist(path.value()));
      return true;
    }
    case Command::uninstall_game:
      asio::co_spawn(shared_runtime().workers(), run_uninstall(std::move(call)), asio::detached);
      return true;
    case Command::check_for_updates:
      asio::co_spawn(shared_runtime().workers(), run_check_for_updates(std::move(call)), asio::detached);
      return true;
    case Command::none:
      return false;
  }
  return false;
}

}  // namespace launcher
