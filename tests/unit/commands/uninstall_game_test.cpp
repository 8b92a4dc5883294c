/*
 * Tests launcher::uninstall_game by running its coroutine on the shared worker pool and blocking
 * until the Status is ready. Each test works under a per-process root that holds an "outside"
 * folder with keep.txt. Links inside the game folder point there, so a surviving keep.txt proves
 * removal never descends through a link. The cases cover absent, empty and linked folders, a
 * regular file given in place of a folder, and a removal the file system refuses.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/runtime.hpp"
#include "launcher/commands/commands.hpp"

namespace fs = std::filesystem;

namespace {

launcher::Status uninstall(const fs::path& folder) {
  // The future's get() blocks this thread until the coroutine finishes on a worker, and rethrows
  // anything it threw.
  return asio::co_spawn(launcher::shared_runtime().workers(), launcher::uninstall_game(folder.string()),
                        asio::use_future)
      .get();
}

class UninstallGame : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("uninstall_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "keep.txt") << "keep";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(UninstallGame, RemovesEverythingButNeverFollowsLinks) {
  const fs::path game = root_ / "Velmorra";
  fs::create_directories(game / "EasyAntiCheat" / "deep");
  std::ofstream(game / "Tessaride.exe") << "x";
  std::ofstream(game / "EasyAntiCheat" / "deep" / "f") << "y";
  // One directory link and one file link, both pointing outside the game folder.
  fs::create_directory_symlink(root_ / "outside", game / "link_to_outside");
  fs::create_symlink(root_ / "outside" / "keep.txt", game / "EasyAntiCheat" / "file_link");

  ASSERT_TRUE(uninstall(game));
  // symlink_status reports even a leftover link, so this shows nothing at the path remains.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game)));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep.txt"));
}

TEST_F(UninstallGame, AbsentFolderAndEmptyFolderAreSuccess) {
  // A folder that is not there counts as already removed.
  EXPECT_TRUE(uninstall(root_ / "never_there"));
  fs::create_directory(root_ / "empty");
  EXPECT_TRUE(uninstall(root_ / "empty"));
  EXPECT_FALSE(fs::exists(root_ / "empty"));
}

TEST_F(UninstallGame, AFileNamedAsTheFolderIsRefusedAndKept) {
  std::ofstream(root_ / "file") << "data";
  auto removed = uninstall(root_ / "file");
  ASSERT_FALSE(removed);
  // A regular file is refused with errno 20 and left in place.
  EXPECT_EQ(removed.error(), "Failed to remove game directory: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(root_ / "file"));
}

TEST_F(UninstallGame, ALinkGivenAsTheFolderIsRemovedAsALink) {
  fs::create_directory_symlink(root_ / "outside", root_ / "game_link");
  // The link itself is removed, and the folder it pointed at keeps its contents.
  ASSERT_TRUE(uninstall(root_ / "game_link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "game_link")));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep.txt"));
}

TEST_F(UninstallGame, AFailingRemovalIsRejectedWithThePrefixAndKeepsWhatItCouldNotRemove) {
  // A read-only file system refuses the removal even to root; without the right to mount, a read-only
  // folder does the same for anybody else.
  const fs::path game = root_ / "locked";
  fs::create_directories(game);
  const bool mounted = ::mount("tmpfs", game.c_str(), "tmpfs", 0, "size=1m") == 0;
  // Without a mount, root would remove files from a read-only folder anyway, so the test cannot
  // provoke a failure and is skipped.
  if (!mounted && ::geteuid() == 0) GTEST_SKIP() << "cannot mount a tmpfs here, and root ignores permission bits";
  fs::create_directories(game / "sub");
  std::ofstream(game / "sub" / "f") << "x";
  std::string expected;
  if (mounted) {
    ASSERT_EQ(::mount(nullptr, game.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    expected = "Failed to remove game directory: Read-only file system (os error 30)";
  } else {
    // Without write permission on sub, its entry f cannot be unlinked; the exec bit still lets the
    // walk reach it.
    fs::permissions(game / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    expected = "Failed to remove game directory: Permission denied (os error 13)";
  }
  auto removed = uninstall(game);
  // Checked before unlocking, since the lock is undone next so that TearDown can delete the folder
  // even if an assertion stops the test.
  const bool still_there = fs::exists(game / "sub" / "f");
  if (mounted) {
    ::umount(game.c_str());
  } else {
    fs::permissions(game / "sub", fs::perms::owner_all);
  }
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), expected);
  EXPECT_TRUE(still_there);
}

}  // namespace
