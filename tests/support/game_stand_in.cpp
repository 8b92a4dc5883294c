// Stands in for the game and the anti-cheat setup program in tests: writes {"argv": [...], "inherited": what
// it inherited (inherited.hpp)} to the file named by its own path (argv[0]) with ".record" appended, then
// ends with status 0.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "inherited.hpp"

int main(int argc, char** argv) {
  nlohmann::json record = {{"inherited", inherited_state()}, {"argv", nlohmann::json::array()}};
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  const std::string path = std::string(argv[0]) + ".record";
  std::ofstream(path + ".part") << record.dump();
  return std::rename((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 3;
}
