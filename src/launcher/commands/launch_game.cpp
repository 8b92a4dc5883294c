#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/os_error.hpp"
#include "build_settings.hpp"
#include "launcher/commands/commands.hpp"
#include "launcher/commands/split_arguments.hpp"

extern char** environ;

namespace launcher {

namespace {

// Starts `program` (made absolute against the current directory) with `args`, inheriting the environment,
// the standard streams and the working directory. No shell is involved.
Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::error_code ec;
  const std::string path = std::filesystem::absolute(program, ec).string();
  if (ec) return Fail(os_error_text(ec));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ); err != 0) {
    return Fail(os_error_text(err));
  }
  return pid;
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(os_error_text(errno));
  }
  return status;
}

}  // namespace

Status launch_game(const std::string& gamePath, const std::string& args) {
  return launch_game(gamePath, args, build_settings::kAntiCheatProductId);
}

Status launch_game(const std::string& gamePath, const std::string& args, const std::string& product_id) {
  const std::filesystem::path folder(gamePath);
  const std::filesystem::path setup = folder / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe";
  struct stat st {};
  if (::stat(setup.c_str(), &st) != 0) return Fail(kAntiCheatMissing);

  auto setup_pid = spawn(setup, {"install", product_id});
  if (!setup_pid) return Fail(kAntiCheatFailed + setup_pid.error());
  // The setup program's exit status is not examined: the game starts whatever it reports.
  if (auto waited = wait_for(setup_pid.value()); !waited) return Fail(kAntiCheatFailed + waited.error());

  auto game_pid = spawn(folder / "Tessaride.exe", split_arguments(args));
  if (!game_pid) return Fail(kLaunchFailed + game_pid.error());
  // Not waited for; a watcher reaps it when it ends so that it leaves no zombie behind.
  std::thread([pid = game_pid.value()] { (void)wait_for(pid); }).detach();
  return {};
}

bool is_file_exist(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace launcher
