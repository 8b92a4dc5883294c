/*
 * Routes the page's named calls to the launcher's back-end commands. launch_game and is_file_exist
 * read their arguments and answer on the calling thread. uninstall_game and check_for_updates hand
 * the invocation to a detached coroutine on the shared runtime's workers, which answers it later.
 * An argument that cannot be read rejects the call but still counts as handled, so
 * dispatch_command returns false only for an unknown name.
 */
#include "launcher/commands/dispatch_command.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include "base/runtime.hpp"
#include "build_settings.hpp"
#include "launcher/commands/commands.hpp"
#include "launcher/update/check_for_updates.hpp"

namespace launcher {

namespace {

enum class Command { none, launch_game, is_file_exist, uninstall_game, check_for_updates };

// By length first, then by content: exact, case-sensitive.
Command command_of(std::string_view name) {
  // Each length has one candidate name, so at most one string comparison is made; "launch_game "
  // has length 12 and gives none.
  switch (name.size()) {
    case 11:
      return name == "launch_game" ? Command::launch_game : Command::none;
    case 13:
      return name == "is_file_exist" ? Command::is_file_exist : Command::none;
    case 14:
      return name == "uninstall_game" ? Command::uninstall_game : Command::none;
    case 17:
      return name == "check_for_updates" ? Command::check_for_updates : Command::none;
    default:
      return Command::none;
  }
}

asio::awaitable<void> run_uninstall(framework::Invocation& call) {
  auto folder = call.string_arg("gameDirectory");
  // co_return on the reject both answers the call and ends the coroutine before any removal
  // starts.
  if (!folder) co_return call.reject(folder.error());
  Status done = co_await uninstall_game(std::move(folder.value()));
  if (!done) co_return call.reject(done.error());
  call.resolve(nullptr);
}

asio::awaitable<void> run_check_for_updates(framework::Invocation& call, const update::UpdateConfig& config) {
  AppHandle app = call.caller().app;
  auto folder = call.string_arg("gameDirectory");
  if (!folder) co_return call.reject(folder.error());
  auto version = call.string_arg("clientVersion");
  if (!version) co_return call.reject(version.error());
  auto checking = call.bool_arg("isChecking");
  if (!checking) co_return call.reject(checking.error());
  auto answer = co_await update::check_for_updates(config, std::move(app), std::move(folder.value()),
                                                   std::move(version.value()), checking.value());
  if (!answer) co_return call.reject(answer.error());
  call.resolve(answer.value());
}

// The detached task of one asynchronous command; `body` gives the command's coroutine for the call. The task
// owns the call, so a body that throws still leaves it here to be rejected with "background task failed: "
// and the exception's text; a body that returns without answering leaves it to the invocation, which
// rejects it when it is dropped.
template <class Body>
asio::awaitable<void> run_task(framework::Invocation call, Body body) {
  std::string failure;
  try {
    // Calling the body inside the try also catches an exception thrown while the task is being
    // made, not only while it runs.
    auto task = body(call);
    co_await std::move(task);
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  call.reject_task_failed(failure);
}

template <class Body>
void spawn_task(framework::Invocation& call, Body body) {
  // The invocation is moved into run_task's frame, so the caller's object must not be answered
  // after this. body is copied into the frame too, which keeps its captures alive for as long as
  // the task runs.
  asio::co_spawn(shared_runtime().workers(), run_task(std::move(call), std::move(body)), asio::detached);
}

}  // namespace

update::UpdateConfig update_config_from_build() {
  return update::UpdateConfig{.api_base_url = build_settings::kApiBaseUrl,
                              .http = update::engine_http_settings(build_settings::kExtraCaFile)};
}

bool dispatch_command(framework::Invocation& call, const update::UpdateConfig& config) {
  switch (command_of(call.command())) {
    case Command::launch_game: {
      auto game_path = call.string_arg("gamePath");
      // The comma operator rejects first and then returns true: the call has been answered, so it
      // counts as handled.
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
      spawn_task(call, [](framework::Invocation& c) { return run_uninstall(c); });
      return true;
    case Command::check_for_updates:
      // config is copied into the lambda, which run_task keeps in its frame. The reference that
      // run_check_for_updates receives therefore stays valid after dispatch_command returns.
      spawn_task(call, [config](framework::Invocation& c) { return run_check_for_updates(c, config); });
      return true;
    case Command::none:
      return false;
  }
  // Reached only for a Command value outside the enumerators handled above.
  return false;
}

}  // namespace launcher
