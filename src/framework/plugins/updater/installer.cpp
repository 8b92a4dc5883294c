#include "framework/plugins/updater/installer.hpp"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

extern char** environ;

namespace launcher::framework::updater {

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "the installer header check knows no ELF machine for this processor"
#endif

// The child's part between fork and exec: only async-signal-safe calls. An exec that fails sends its
// error number through `report` (closed on exec, so the parent reads nothing when the installer runs).
// The installer keeps descriptors 0, 1 and 2 only: every other one, the launcher's sockets and the
// toolkit's files among them, is marked close-on-exec rather than closed, so that `report` still works
// until the exec and `program` can still be executed (glibc's fexecve runs it through
// execveat(AT_EMPTY_PATH), which takes a close-on-exec descriptor for a program that is not a script, and
// the package is checked to be an ELF program). Every signal goes back to its default before the mask
// opens (an ignored one would stay ignored in the installer, and no launcher handler may run here).
[[noreturn]] void become_installer(int program, char* const argv[], int report, const sigset_t& unblocked) {
  int error = 0;
  if (setsid() < 0 || close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    error = errno;
  } else {
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    fexecve(program, argv, environ);
    error = errno;
  }
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t sent = 0;
  while (sent < sizeof error) {
    const ssize_t n = write(report, bytes + sent, sizeof error - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  _exit(127);
}

// Reads the child's report: true with `error` set when the exec failed, false once the child's end of the
// pipe closed without a word (the installer runs).
bool exec_failed(int report, int& error) {
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = read(report, reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof error;
}

}  // namespace

Status check_installer_header(int fd) {
  Elf64_Ehdr header{};
  std::size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = pread(fd, reinterpret_cast<char*>(&header) + got, sizeof header - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("the update package cannot be read: " + os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof header || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return Fail("the update package is not an executable program (no ELF header)");
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      (header.e_type != ET_EXEC && header.e_type != ET_DYN) || header.e_machine != kMachine) {
    return Fail("the update package is not an executable program for this machine");
  }
  return {};
}

std::vector<std::string> installer_arguments(const std::filesystem::path& package,
                                             const std::vector<std::string>& launcher_args) {
  std::vector<std::string> argv{package.string(), "/P", "/R", "/UPDATE", "/ARGS"};
  argv.insert(argv.end(), launcher_args.begin(), launcher_args.end());
  return argv;
}

Result<pid_t> start_installer(PackageFile& package, const std::vector<std::string>& launcher_args) {
  const int program = package.read_fd();
  if (program < 0) return Fail("the update package cannot be opened: " + os_error_text(EBADF));
  if (Status header = check_installer_header(program); !header) return Fail(header.error());
  if (fchmod(program, 0700) != 0) {
    return Fail("the update package cannot be made executable: " + os_error_text(errno));
  }
  if (Status named = package.link_into_folder(); !named) return Fail(named.error());
  std::vector<std::string> args = installer_arguments(package.path(), launcher_args);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Fail("the installer cannot be started: " + os_error_text(errno));
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  // The calling thread may block signals (the runtime's pools block them all); the installer starts with
  // none blocked, in a session of its own so that it outlives the launcher's terminal.
  sigset_t unblocked;
  sigemptyset(&unblocked);
  const pid_t pid = fork();
  if (pid < 0) return Fail("the installer cannot be started: " + os_error_text(errno));
  if (pid == 0) become_installer(program, argv.data(), report_write.get(), unblocked);
  (void)report_write.reset();
  if (int error = 0; exec_failed(report_read.get(), error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Fail("the installer cannot be started: " + os_error_text(error));
  }
  return pid;
}

}  // namespace launcher::framework::updater
