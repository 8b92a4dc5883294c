// The installer hand-off: the header check, and the start of a stand-in installer by a process that ends
// right after starting it, as the launcher does.
#include "framework/plugins/updater/installer.hpp"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "framework/plugins/updater/package_file.hpp"
#include "signing.hpp"

namespace launcher::framework::updater {
namespace {

using namespace updater_test;

Status header_of(const std::string& bytes) {
  TempDir dir;
  write_file(dir / "package", bytes);
  UniqueFd fd(open((dir / "package").c_str(), O_RDONLY));
  return check_installer_header(fd.get());
}

TEST(InstallerHeader, OnlyAnExecutableForThisMachine) {
  const std::string elf = read_file(INSTALLER_STAND_IN);
  ASSERT_GT(elf.size(), sizeof(Elf64_Ehdr));
  const auto patched = [&](std::size_t at, std::string_view bytes) {
    std::string out = elf;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  const char aarch64[] = {static_cast<char>(EM_AARCH64), 0};
  const char relocatable[] = {static_cast<char>(ET_REL), 0};
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // empty: accepted
  } cases[] = {
      {"the stand-in program", elf, ""},
      {"a Windows executable", "MZ" + std::string(200, '\0'), "no ELF header"},
      {"a shell script", "#!/bin/sh\necho installed\n" + std::string(100, ' '), "no ELF header"},
      {"an empty file", "", "no ELF header"},
      {"an ELF header cut short", elf.substr(0, 20), "no ELF header"},
      {"a 32-bit program", patched(EI_CLASS, std::string(1, ELFCLASS32)), "not an executable program for this machine"},
      {"a big-endian program", patched(EI_DATA, std::string(1, ELFDATA2MSB)),
       "not an executable program for this machine"},
      {"a program for another processor", patched(offsetof(Elf64_Ehdr, e_machine), std::string_view(aarch64, 2)),
       "not an executable program for this machine"},
      {"an object file", patched(offsetof(Elf64_Ehdr, e_type), std::string_view(relocatable, 2)),
       "not an executable program for this machine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = header_of(c.bytes);
    if (*c.error == '\0') {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
    }
  }
}

TEST(InstallerArguments, UpdateArgumentsThenTheLaunchersOwn) {
  EXPECT_EQ(installer_arguments("/c/launcher-update-ab12", {"--x", "a b", ""}),
            (std::vector<std::string>{"/c/launcher-update-ab12", "/P", "/R", "/UPDATE", "/ARGS", "--x", "a b", ""}));
  EXPECT_EQ(installer_arguments("/c/p", {}), (std::vector<std::string>{"/c/p", "/P", "/R", "/UPDATE", "/ARGS"}));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A package as the download leaves it: a private, not yet executable copy of `program`.
fs::path private_copy(const TempDir& dir, const std::string& program) {
  const fs::path path = dir / "launcher-update-Ab3dE9";
  write_file(path, program);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

struct Launch {
  pid_t launcher_pid = -1;
  int exit_status = -1;
  std::string output;  // what reached the launcher's standard output
};

// Plays the launcher's part in a child process: starts the installer and ends at once with status 0
// (status 3 when the start failed). Its standard output goes to a pipe that the test reads.
Launch launch_and_exit(const fs::path& package, const std::vector<std::string>& launcher_args, const fs::path& record) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  setenv("INSTALLER_STAND_IN_RECORD", record.c_str(), 1);
  setenv("INSTALLER_STAND_IN_MARKER", "inherited environment", 1);
  const pid_t launcher = fork();
  if (launcher == 0) {
    setenv("INSTALLER_STAND_IN_PARENT", std::to_string(getpid()).c_str(), 1);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // The runtime's pool threads block every signal; the installer must not inherit that.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const auto started = start_installer(package, launcher_args);
    _exit(started ? 0 : 3);
  }
  close(out[1]);
  Launch launch;
  launch.launcher_pid = launcher;
  int status = 0;
  waitpid(launcher, &status, 0);
  launch.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The stand-in holds the pipe until it ends; its announcement arrives first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    launch.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  unsetenv("INSTALLER_STAND_IN_RECORD");
  unsetenv("INSTALLER_STAND_IN_MARKER");
  return launch;
}

TEST(InstallerStart, TheStandInGetsTheArgumentsStreamsAndEnvironmentAndOutlivesTheLauncher) {
  TempDir dir;
  const fs::path package = private_copy(dir, read_file(INSTALLER_STAND_IN));
  const fs::path record = dir / "record.json";
  const Launch launch = launch_and_exit(package, {"--from-test", "two words"}, record);
  EXPECT_EQ(launch.exit_status, 0);
  EXPECT_EQ(launch.output, "installer stand-in started\n");
  EXPECT_EQ(mode_of(package), 0700u);
  ASSERT_TRUE(fs::exists(record));
  const auto got = nlohmann::json::parse(read_file(record));
  EXPECT_EQ(got["argv"],
            nlohmann::json({package.string(), "/P", "/R", "/UPDATE", "/ARGS", "--from-test", "two words"}));
  EXPECT_EQ(got["parent_exited"], true);
  EXPECT_EQ(got["marker"], "inherited environment");
  EXPECT_EQ(got["blocked_signals"], 0);
  EXPECT_EQ(got["own_session"], true);
}

TEST(InstallerStart, APackageThatIsNoProgramIsNotStarted) {
  TempDir dir;
  const fs::path package = private_copy(dir, "MZ" + std::string(4096, '\x90'));
  const fs::path record = dir / "record.json";
  const auto started = start_installer(package, {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("no ELF header"), std::string::npos) << started.error();
  EXPECT_EQ(mode_of(package), 0600u);
  const auto missing = start_installer(dir / "absent", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot be opened"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace launcher::framework::updater
