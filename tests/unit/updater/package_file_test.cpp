// The package file's folder: opened as it is, the user's own and closed to others, before the file is made
// inside it.
#include "framework/plugins/updater/package_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "signing.hpp"

namespace launcher::framework::updater {
namespace {

using namespace updater_test;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PackageFolder, AFolderOpenToOthersIsNarrowedAndTheFileIsPrivate) {
  for (const mode_t mode : {0700u, 0755u, 0777u, 0750u}) {
    SCOPED_TRACE(mode);
    TempDir scratch;
    const fs::path folder = scratch / "cache";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    auto file = PackageFile::create(folder);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path().parent_path(), folder);
    EXPECT_TRUE(file->path().filename().string().starts_with("launcher-update-")) << file->path();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file->path()), 0600u);
  }
}

TEST(PackageFolder, ALinkOrAFolderOfAnotherUserIsRefusedAndNothingIsMadeInIt) {
  const struct {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
    const char* error;
  } cases[] = {
      {"a symbolic link to a private folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::permissions(elsewhere, fs::perms::all);
         fs::create_directory_symlink(elsewhere, folder);
       },
       "the folder is a symbolic link, not a folder of the user's own"},
      {"a folder that belongs to another user",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::all);
         ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
       },
       "the folder belongs to another user (user id 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (geteuid() != 0 && std::string_view(c.name).find("another user") != std::string_view::npos) {
      // Only the superuser can hand a folder to another user.
      continue;
    }
    TempDir scratch;
    const fs::path folder = scratch / "cache";
    const fs::path elsewhere = scratch / "elsewhere";
    fs::create_directory(elsewhere);
    c.make(folder, elsewhere);
    const auto file = PackageFile::create(folder);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "the package file cannot be made in " + folder.string() + ": " + c.error);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Neither the link's target nor the other user's folder was narrowed.
    EXPECT_EQ(mode_of(fs::is_symlink(folder) ? elsewhere : folder), 0777u);
  }
}

}  // namespace
}  // namespace launcher::framework::updater
