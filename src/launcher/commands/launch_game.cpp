#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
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

// What a started program inherits besides the environment and the working directory: descriptors 0, 1
// and 2 only (libcurl's sockets and the toolkit's files are not close-on-exec), every signal at its default
// (the launcher ignores SIGPIPE, which an exec keeps) and none blocked.
class SpawnSetup {
 public:
  SpawnSetup() {
    if ((error_ = posix_spawn_file_actions_init(&actions_)) != 0) return;
    actions_ready_ = true;
    if ((error_ = posix_spawnattr_init(&attr_)) != 0) return;
    attr_ready_ = true;
    // Every signal, glibc's own two (32 and 33) included: sigfillset leaves those out, and glibc 2.36's
    // posix_spawn sets them to SIG_IGN in the child, which the exec keeps, unless the default set names
    // them. A set with every bit on names them.
    sigset_t all, none;
    std::memset(&all, 0xff, sizeof all);
    sigemptyset(&none);
    if ((error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) != 0) return;
    if ((error_ = posix_spawnattr_setsigdefault(&attr_, &all)) != 0) return;
    if ((error_ = posix_spawnattr_setsigmask(&attr_, &none)) != 0) return;
    error_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    if (attr_ready_) posix_spawnattr_destroy(&attr_);
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int error() const { return error_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ready_ = false;
  bool attr_ready_ = false;
  int error_ = 0;
};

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
  const SpawnSetup setup;
  if (setup.error() != 0) return Fail(os_error_text(setup.error()));
  pid_t pid = 0;
  if (int err = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ); err != 0) {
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
