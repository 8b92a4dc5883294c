// What a started program inherited from the process that started it, as the stand-in programs record it:
// {"descriptors": {number: what it refers to} for each open descriptor (/proc/self/fd), "SigIgn" and "SigBlk":
// the ignored and the blocked signals as /proc/self/status shows them (hexadecimal masks)}. Call it first
// thing in main, before the program opens anything of its own.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

inline nlohmann::json inherited_state() {
  nlohmann::json state = {{"descriptors", nlohmann::json::object()}};
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir)) continue;
      char target[512];
      const ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target);
      state["descriptors"][entry->d_name] = n < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(n));
    }
    closedir(dir);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    for (const std::string key : {"SigIgn", "SigBlk"}) {
      if (line.rfind(key + ":", 0) == 0) state[key] = line.substr(line.find_first_not_of(" \t", key.size() + 1));
    }
  }
  return state;
}
