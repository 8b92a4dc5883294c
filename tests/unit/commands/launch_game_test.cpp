/*
 * Tests launch_game, is_file_exist and the way launch_game starts programs, using a per-test
 * temporary folder laid out as a game folder with a setup program in a subfolder. Shell scripts
 * placed there write each argument they receive on its own line into a record file, which the
 * tests read back. The setup record is read at once, while the game record is polled. This shows
 * that the setup program has finished by the time launch_game returns, whereas the game may still
 * be starting. The rejection texts, the empty-path case, and what the started programs inherit
 * (descriptors and signal state) are each checked.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "launcher/commands/commands.hpp"

namespace fs = std::filesystem;

namespace {

// A game folder with stand-in programs that record their arguments, one per line.
class LaunchGame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep folders of parallel or repeated runs apart; remove_all
    // clears what a crashed run left behind.
    root_ = fs::temp_directory_path() / ("launch_game_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "EasyAntiCheat");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write_program(const fs::path& path, const fs::path& record, int exit_status) {
    // The script writes to a .tmp file and then renames it, so the record appears only when
    // complete and a poller never reads half of it.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                        << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string() << "'\nexit " << exit_status
                        << "\n";
    // owner_all includes execute permission, without which the script could not be started.
    fs::permissions(path, fs::perms::owner_all);
  }
  void write_setup(int exit_status) {
    write_program(root_ / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe", root_ / "setup.args", exit_status);
  }
  void write_game() { write_program(root_ / "Tessaride.exe", root_ / "game.args", 0); }

  // With wait set, polls up to 200 times at 25 ms, so about 5 s, for the file to appear; without
  // it, a missing file yields no lines.
  static std::vector<std::string> read_lines(const fs::path& path, bool wait) {
    for (int i = 0; wait && i < 200 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path root_;
};

TEST_F(LaunchGame, RunsSetupThenStartsTheGameWithSplitArguments) {
  write_setup(0);
  write_game();
  // Leading and trailing spaces and the tab are separators, while the quote and backslash stay
  // literal, so three arguments arrive. The third parameter is passed to setup after "install".
  ASSERT_TRUE(launcher::launch_game(root_.string(), "  login:p\"x token:t\\y\tlanguage:ru  ",
                                    "0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(read_lines(root_ / "setup.args", false),
            (std::vector<std::string>{"install", "0123456789abcdef0123456789abcdef"}));
  EXPECT_EQ(read_lines(root_ / "game.args", true),
            (std::vector<std::string>{"login:p\"x", "token:t\\y", "language:ru"}));
}

TEST_F(LaunchGame, FailingSetupStillStartsTheGame) {
  write_setup(3);
  write_game();
  // The setup program exits with status 3, yet launch still succeeds and starts the game.
  ASSERT_TRUE(launcher::launch_game(root_.string(), ""));
  EXPECT_EQ(read_lines(root_ / "game.args", true), std::vector<std::string>{});
  // An empty argument string gives an empty record, so existence is what proves the game was
  // started.
  EXPECT_TRUE(fs::exists(root_ / "game.args"));
}

TEST_F(LaunchGame, RejectionTexts) {
  // No setup program at all.
  auto missing = launcher::launch_game(root_.string(), "");
  ASSERT_FALSE(missing);
  // With nothing at the setup path, the check fails before anything is started.
  EXPECT_EQ(missing.error(), "The EasyAntiCheat installation file was not found.");

  // A folder in the setup program's place passes the existence test but cannot be started.
  fs::create_directory(root_ / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe");
  auto folder = launcher::launch_game(root_.string(), "");
  ASSERT_FALSE(folder);
  // Start failures carry the system message and errno in the form "(os error N)".
  EXPECT_EQ(folder.error(), "Failed install EasyAntiCheat: Permission denied (os error 13)");
  fs::remove(root_ / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe");

  // The setup program runs, then the game is missing.
  write_setup(0);
  auto no_game = launcher::launch_game(root_.string(), "a b");
  ASSERT_FALSE(no_game);
  EXPECT_EQ(no_game.error(), "Failed to launch game: No such file or directory (os error 2)");
  // The setup program ran with "install" before the missing game was detected.
  EXPECT_EQ(read_lines(root_ / "setup.args", false).front(), "install");
}

TEST_F(LaunchGame, EmptyGamePathIsRelativeToTheCurrentDirectory) {
  write_setup(0);
  write_game();
  const fs::path before = fs::current_path();
  // An empty game path resolves against the working directory, which is restored before any
  // assertion can return early.
  fs::current_path(root_);
  auto started = launcher::launch_game("", "x");
  fs::current_path(before);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(read_lines(root_ / "game.args", true), std::vector<std::string>{"x"});
}

// Whatever the launcher holds open, ignores or blocks, the setup and the game start with the standard
// streams only and every signal at its default, none blocked.
TEST_F(LaunchGame, StartedProgramsInheritOnlyTheStandardStreamsAndDefaultSignals) {
  const fs::path setup = root_ / "EasyAntiCheat" / "EasyAntiCheat_EOS_Setup.exe";
  // Both programs are copies of GAME_STAND_IN, which writes a JSON record next to itself under an
  // "inherited" object.
  fs::copy_file(GAME_STAND_IN, setup);
  fs::copy_file(GAME_STAND_IN, root_ / "Tessaride.exe");
  nlohmann::json standard_streams = nlohmann::json::array();
  for (int fd = 0; fd <= 2; ++fd) {
    // Descriptors 0 to 2 that are open here are collected as strings, to match the JSON object
    // keys of the record.
    if (fcntl(fd, F_GETFD) != -1) standard_streams.push_back(std::to_string(fd));
  }

  // A descriptor without close-on-exec must still not reach the children.
  const int held = ::open("/dev/null", O_RDONLY);  // not close-on-exec, as libcurl's sockets
  ASSERT_GT(held, 2);
  const auto ignored = ::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // SIGPIPE is ignored and SIGUSR1 is blocked only around the launch, and both are undone before
  // the asserts.
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  const auto started = launcher::launch_game(root_.string(), "a");
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::signal(SIGPIPE, ignored);
  ::close(held);
  ASSERT_TRUE(started) << started.error();

  for (const fs::path& program : {setup, root_ / "Tessaride.exe"}) {
    SCOPED_TRACE(program.filename().string());
    const fs::path record = program.string() + ".record";
    // Polls up to about 5 s for each record to appear.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(record));
    const auto inherited = nlohmann::json::parse(std::ifstream(record))["inherited"];
    nlohmann::json descriptors = nlohmann::json::array();
    for (const auto& [fd, target] : inherited["descriptors"].items()) descriptors.push_back(fd);
    EXPECT_EQ(descriptors, standard_streams) << inherited["descriptors"].dump();
    // All-zero masks mean no signal ignored and none blocked in the child.
    EXPECT_EQ(inherited["SigIgn"], "0000000000000000");
    EXPECT_EQ(inherited["SigBlk"], "0000000000000000");
  }
}

// A dangling link reports false and a link to a directory true, so the check looks through links
// to their targets.
TEST(IsFileExist, FollowsLinks) {
  const fs::path dir = fs::temp_directory_path() / ("is_file_exist_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink(dir / "missing", dir / "dangling");
  fs::create_symlink(dir, dir / "to_dir");
  EXPECT_FALSE(launcher::is_file_exist((dir / "dangling").string()));
  EXPECT_TRUE(launcher::is_file_exist((dir / "to_dir").string()));
  EXPECT_TRUE(launcher::is_file_exist(dir.string()));
  fs::remove_all(dir);
}

}  // namespace
