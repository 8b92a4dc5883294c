// Stands in for the launcher's installer package in tests. It announces itself on its standard output,
// waits (up to 10 s) for the process that started it to end, then writes to the file named by
// INSTALLER_STAND_IN_RECORD: {"argv": [...], "parent_exited": bool, "marker": $INSTALLER_STAND_IN_MARKER,
// "blocked_signals": how many signals it started with blocked, "own_session": it leads a session of its own}.
// The starting process is the one named by INSTALLER_STAND_IN_PARENT (a process id) when that is set, else
// the parent the stand-in finds when it starts (which may already be a later adopter when the starter ended
// at once).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int blocked_count = 0;
  for (int sig = 1; sig < NSIG; ++sig) blocked_count += sigismember(&blocked, sig) == 1;
  const char* named = std::getenv("INSTALLER_STAND_IN_PARENT");
  const pid_t parent = named ? static_cast<pid_t>(std::atol(named)) : getppid();
  std::printf("installer stand-in started\n");
  std::fflush(stdout);
  bool parent_exited = false;
  for (int i = 0; i < 200 && !parent_exited; ++i) {
    parent_exited = getppid() != parent;
    if (!parent_exited) usleep(50 * 1000);
  }
  nlohmann::json record = {{"argv", nlohmann::json::array()}, {"parent_exited", parent_exited}};
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["blocked_signals"] = blocked_count;
  record["own_session"] = getsid(0) == getpid();
  const char* marker = std::getenv("INSTALLER_STAND_IN_MARKER");
  record["marker"] = marker ? nlohmann::json(marker) : nlohmann::json(nullptr);
  const char* path = std::getenv("INSTALLER_STAND_IN_RECORD");
  if (!path) return 2;
  const std::string temp = std::string(path) + ".part";
  std::ofstream(temp) << record.dump();
  return std::rename(temp.c_str(), path) == 0 ? 0 : 3;
}
