// Stands in for the launcher's installer package in tests. It announces itself on its standard output,
// waits (up to 10 s) for the process that started it to end, then writes to the file named by
// INSTALLER_STAND_IN_RECORD: {"argv": [...], "parent_exited": bool, "marker": $INSTALLER_STAND_IN_MARKER,
// "blocked_signals": how many signals it started with blocked, "own_session": it leads a session of its own,
// "parent_at_start" and "parent_at_end": its parent's process id when it started and when it wrote the record,
// "inherited": the descriptors and signal dispositions it started with (inherited.hpp)}.
// The starting process is the one named by INSTALLER_STAND_IN_PARENT (a process id) when that is set, else
// the parent the stand-in finds when it starts. A starter that ends at once may be gone before the stand-in
// runs, which then finds its adopter as its parent: a test that knows the starter's id compares it with
// parent_at_start, or passes it in INSTALLER_STAND_IN_PARENT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "inherited.hpp"

int main(int argc, char** argv) {
  const nlohmann::json inherited = inherited_state();
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int blocked_count = 0;
  for (int sig = 1; sig < NSIG; ++sig) blocked_count += sigismember(&blocked, sig) == 1;
  const char* named = std::getenv("INSTALLER_STAND_IN_PARENT");
  const pid_t parent_at_start = getppid();
  const pid_t parent = named ? static_cast<pid_t>(std::atol(named)) : parent_at_start;
  std::printf("installer stand-in started\n");
  std::fflush(stdout);
  bool parent_exited = false;
  for (int i = 0; i < 200 && !parent_exited; ++i) {
    parent_exited = getppid() != parent;
    if (!parent_exited) usleep(50 * 1000);
  }
  nlohmann::json record = {{"argv", nlohmann::json::array()}, {"parent_exited", parent_exited}};
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["parent_at_start"] = parent_at_start;
  record["parent_at_end"] = getppid();
  record["blocked_signals"] = blocked_count;
  record["own_session"] = getsid(0) == getpid();
  record["inherited"] = inherited;
  const char* marker = std::getenv("INSTALLER_STAND_IN_MARKER");
  record["marker"] = marker ? nlohmann::json(marker) : nlohmann::json(nullptr);
  const char* path = std::getenv("INSTALLER_STAND_IN_RECORD");
  if (!path) return 2;
  const std::string temp = std::string(path) + ".part";
  std::ofstream(temp) << record.dump();
  return std::rename(temp.c_str(), path) == 0 ? 0 : 3;
}
