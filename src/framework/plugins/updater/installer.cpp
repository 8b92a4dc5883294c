#include "framework/plugins/updater/installer.hpp"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"
#include "framework/plugins/updater/package_file.hpp"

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

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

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

Result<pid_t> start_installer(const std::filesystem::path& package, const std::vector<std::string>& launcher_args) {
  {
    UniqueFd fd(open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Fail("the update package cannot be opened: " + os_error_text(errno));
    if (Status header = check_installer_header(fd.get()); !header) return Fail(header.error());
    if (fchmod(fd.get(), 0700) != 0) {
      return Fail("the update package cannot be made executable: " + os_error_text(errno));
    }
  }
  std::vector<std::string> args = installer_arguments(package, launcher_args);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The calling thread may block signals (the runtime's pools block them all); the installer starts with
  // none blocked, in a session of its own so that it outlives the launcher's terminal.
  SpawnAttributes attributes;
  if (!attributes.ok()) return Fail("the installer cannot be started: " + os_error_text(ENOMEM));
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ);
  if (rc != 0) return Fail("the installer cannot be started: " + os_error_text(rc));
  return pid;
}

}  // namespace launcher::framework::updater
