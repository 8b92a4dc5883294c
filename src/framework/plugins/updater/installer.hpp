#pragma once
// The installer hand-off: the verified package is started as the installer of the new launcher, detached,
// with the installer's update arguments followed by the launcher's own. The program that runs is the file
// behind the package's read-only descriptor, whatever its name in the folder refers to by then. Ending the
// launcher afterwards is the caller's step.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/plugins/updater/package_file.hpp"

namespace launcher::framework::updater {

// Refuses a file that this platform cannot start as a program: an ELF executable for this machine here
// (the Windows build would look for the "MZ" header instead).
Status check_installer_header(int fd);

// The installer's argument vector: the package path, "/P", "/R", "/UPDATE", "/ARGS", then `launcher_args`
// (the launcher's own arguments without its program path).
std::vector<std::string> installer_arguments(const std::filesystem::path& package,
                                             const std::vector<std::string>& launcher_args);

// Checks the header, makes the package executable by its owner only (0700), links it into its folder
// (PackageFile::link_into_folder) and starts it from its descriptor (fork, then fexecve) in a session of its
// own, no signal blocked, the standard streams and the environment inherited; its argument vector names
// the package's path. The package must be closed for writing. Does not wait for it; gives its process id.
Result<pid_t> start_installer(PackageFile& package, const std::vector<std::string>& launcher_args);

}  // namespace launcher::framework::updater
