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

#include "base/os_error.hpp"
#include "base/write_all.hpp"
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

std::vector<std::string> package_names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("launcher-update-"))
      out.push_back(entry.path().filename().string());
  }
  return out;
}

// A package as the download leaves it: a private, nameless, not yet executable copy of `program`, closed
// for writing.
PackageFile private_copy(const TempDir& dir, const std::string& program) {
  auto file = PackageFile::create(dir.path());
  EXPECT_TRUE(file) << file.error();
  EXPECT_TRUE(write_all(file->write_fd(), program));
  EXPECT_TRUE(file->close_for_writing());
  return std::move(file.value());
}

struct Launch {
  pid_t launcher_pid = -1;
  int exit_status = -1;
  std::string output;  // what reached the launcher's standard output
};

// Plays the launcher's part in a child process: starts the installer and ends at once with status 0
// (status 3 when the start failed). Its standard output goes to a pipe that the test reads. Like the
// launcher, it holds a descriptor that is not closed on exec and ignores SIGPIPE.
Launch launch_and_exit(PackageFile& package, const std::vector<std::string>& launcher_args, const fs::path& record) {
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
    (void)open("/dev/null", O_RDONLY);
    signal(SIGPIPE, SIG_IGN);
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

// The package, nameless until then, is linked into its folder under "launcher-update-..." and started
// under that name.
TEST(InstallerStart, TheStandInGetsTheArgumentsStreamsAndEnvironmentAndOutlivesTheLauncher) {
  TempDir dir;
  const std::string program = read_file(INSTALLER_STAND_IN);
  PackageFile file = private_copy(dir, program);
  ASSERT_TRUE(file.path().empty());
  const fs::path record = dir / "record.json";
  const Launch launch = launch_and_exit(file, {"--from-test", "two words"}, record);
  EXPECT_EQ(launch.exit_status, 0);
  EXPECT_EQ(launch.output, "installer stand-in started\n");
  ASSERT_TRUE(fs::exists(record));
  const auto got = nlohmann::json::parse(read_file(record));
  ASSERT_TRUE(got["argv"].is_array() && !got["argv"].empty()) << got.dump();
  const fs::path package = got["argv"][0].get<std::string>();
  EXPECT_EQ(package.parent_path(), dir.path());
  EXPECT_TRUE(package.filename().string().starts_with("launcher-update-")) << package;
  // Its only name in the folder, the written file's.
  EXPECT_EQ(package_names_in(dir.path()), std::vector<std::string>{package.filename().string()});
  EXPECT_EQ(read_file(package), program);
  EXPECT_EQ(mode_of(package), 0700u);
  EXPECT_EQ(got["argv"],
            nlohmann::json({package.string(), "/P", "/R", "/UPDATE", "/ARGS", "--from-test", "two words"}));
  EXPECT_EQ(got["parent_exited"], true);
  EXPECT_EQ(got["marker"], "inherited environment");
  EXPECT_EQ(got["blocked_signals"], 0);
  EXPECT_EQ(got["own_session"], true);
  // The standard streams only, every signal at its default and none blocked.
  nlohmann::json standard_streams = nlohmann::json::array();
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) standard_streams.push_back(std::to_string(fd));
  }
  nlohmann::json descriptors = nlohmann::json::array();
  for (const auto& [fd, target] : got["inherited"]["descriptors"].items()) descriptors.push_back(fd);
  EXPECT_EQ(descriptors, standard_streams) << got["inherited"]["descriptors"].dump();
  EXPECT_EQ(got["inherited"]["SigIgn"], "0000000000000000");
  EXPECT_EQ(got["inherited"]["SigBlk"], "0000000000000000");
}

// Whatever the package's name refers to by the time it is started, the file that was written (and
// verified) is the one that runs, under the name it was linked with.
TEST(InstallerStart, TheWrittenFileRunsWhateverItsNameNowRefersTo) {
  const std::string other_program = read_file("/bin/true");
  ASSERT_FALSE(other_program.empty());
  const struct {
    const char* name;
    void (*swap)(const fs::path& package, const fs::path& other);
  } cases[] = {
      {"another program renamed over it", [](const fs::path& p, const fs::path& other) { fs::rename(other, p); }},
      {"a symbolic link to another program",
       [](const fs::path& p, const fs::path& other) {
         fs::remove(p);
         fs::create_symlink(other, p);
       }},
      {"the name removed", [](const fs::path& p, const fs::path&) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PackageFile file = private_copy(dir, read_file(INSTALLER_STAND_IN));
    ASSERT_TRUE(file.link_into_folder());
    const fs::path other = dir / "other";
    write_file(other, other_program);
    fs::permissions(other, fs::perms::owner_all);
    c.swap(file.path(), other);
    const fs::path record = dir / "record.json";
    const Launch launch = launch_and_exit(file, {"--swapped"}, record);
    EXPECT_EQ(launch.exit_status, 0);
    EXPECT_EQ(launch.output, "installer stand-in started\n");
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(nlohmann::json::parse(read_file(record))["argv"],
              nlohmann::json({file.path().string(), "/P", "/R", "/UPDATE", "/ARGS", "--swapped"}));
  }
}

TEST(InstallerStart, APackageThatIsNoProgramIsNotStarted) {
  TempDir dir;
  PackageFile file = private_copy(dir, "MZ" + std::string(4096, '\x90'));
  const auto started = start_installer(file, {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("no ELF header"), std::string::npos) << started.error();
  struct stat st {};
  ASSERT_EQ(fstat(file.read_fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(file.path().empty());
  EXPECT_EQ(package_names_in(dir.path()), std::vector<std::string>{});
  const auto missing = PackageFile::create(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot be opened"), std::string::npos) << missing.error();
}

// A file still open for writing cannot be executed; the start fails with the exec's own reason.
TEST(InstallerStart, AFailedExecIsReportedWithItsReason) {
  TempDir dir;
  auto file = PackageFile::create(dir.path());
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(write_all(file->write_fd(), read_file(INSTALLER_STAND_IN)));
  const auto started = start_installer(file.value(), {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "the installer cannot be started: " + os_error_text(ETXTBSY));
}

}  // namespace
}  // namespace launcher::framework::updater
