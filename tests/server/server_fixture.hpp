#pragma once
// The test game server (tests/server/game_server.py) as a child process of a GoogleTest test.
//
//   nlohmann::json scenario = {{"update", {{"msg", "success"}, {"Return", true}, {"ReturnCode", 0}}}};
//   launcher::testing::GameServer server(scenario, files_dir);  // files_dir (optional): served under "/files/"
//   server.url("/files/a.bin")   -> "https://127.0.0.1:<port>/files/a.bin"
//   GameServer::settings(net::Protocols::https_only())  -> transfer settings that trust the test authority
//   server.requests()            -> the "request" records of the server's log, in arrival order
//
// The constructor makes the test certificate authority (make_pki.sh, once per build folder) and starts the
// server on a free port; the destructor stops the server and removes its scratch folder. set_scenario()
// rewrites the scenario, which the server reads for every request. Failures to start throw
// std::runtime_error, which GoogleTest reports as a test failure.
// Pass the scenario as a json value (not a bare braced list, which the copy constructor makes ambiguous).
//
// Needs TESTS_SOURCE_DIR and TESTS_BINARY_DIR (the build's tests/ folders), which every unit test has.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/settings.hpp"

extern char** environ;

namespace launcher::testing {

namespace server_detail {

inline pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace server_detail

class GameServer {
 public:
  // The folder of the test certificate authority: ca.pem, server.pem, server.key.
  static std::filesystem::path pki_dir() { return std::filesystem::path(TESTS_BINARY_DIR).parent_path() / "test-pki"; }

  explicit GameServer(nlohmann::json scenario = nlohmann::json::object(), std::filesystem::path static_dir = {},
                      std::string static_prefix = "/files/") {
    const std::filesystem::path scripts = std::filesystem::path(TESTS_SOURCE_DIR) / "server";
    if (server_detail::wait_exit(
            server_detail::spawn({"sh", (scripts / "make_pki.sh").string(), pki_dir().string()}, -1)) != 0)
      throw std::runtime_error("make_pki.sh failed");

    std::string pattern = (std::filesystem::temp_directory_path() / "game-server-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    dir_ = pattern;
    if (!static_dir.empty()) scenario["static"][static_prefix] = std::filesystem::absolute(static_dir).string();
    set_scenario(scenario);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ =
        server_detail::spawn({"python3", (scripts / "game_server.py").string(), "--scenario", scenario_path(), "--cert",
                              (pki_dir() / "server.pem").string(), "--key", (pki_dir() / "server.key").string(),
                              "--log", log_path(), "--port", "0", "--exit-with-parent"},
                             out[1]);
    close(out[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!line.starts_with("PORT ")) {
      stop();
      throw std::runtime_error("game server did not start: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }

  ~GameServer() {
    stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // `path` starts with "/".
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  // The test certificate authority, which issued the server's certificate.
  static std::string ca_file() { return (pki_dir() / "ca.pem").string(); }
  // Transfer settings that trust the test certificate authority, with the default time-outs.
  static net::Settings settings(net::Protocols protocols) {
    return net::Settings{.protocols = std::move(protocols), .ca_file = ca_file()};
  }
  // The scratch folder of this server (scenario and log live here; tests may put files here too).
  const std::filesystem::path& dir() const { return dir_; }

  void set_scenario(const nlohmann::json& scenario) {
    const std::string temp = scenario_path() + ".new";
    std::ofstream(temp, std::ios::binary) << scenario.dump();
    std::filesystem::rename(temp, scenario_path());
  }

  // Every record of the log: {"event": "request", "id", "method", "path", "headers", "body", "port", "t"}
  // and {"event": "end", "id", "t"}.
  std::vector<nlohmann::json> log() const {
    std::ifstream in(log_path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<nlohmann::json> records;
    // Only whole lines: the server may be writing the last one right now.
    for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) records.push_back(nlohmann::json::parse(all.substr(start, end - start)));
    return records;
  }

  // The request records only, in arrival order. A request is logged before it is answered.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (auto& r : log())
      if (r["event"] == "request") out.push_back(std::move(r));
    return out;
  }

 private:
  std::string scenario_path() const { return (dir_ / "scenario.json").string(); }
  std::string log_path() const { return (dir_ / "requests.jsonl").string(); }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      server_detail::wait_exit(pid_);
    }
    pid_ = -1;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace launcher::testing
