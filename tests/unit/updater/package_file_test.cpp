// The package file's folder: opened as it is, the user's own and closed to others, before the file is made
// inside it; the file, nameless there until it is linked.
#include "framework/plugins/updater/package_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/write_all.hpp"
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
    EXPECT_EQ(mode_of(folder), 0700u);
    struct stat st {};
    ASSERT_EQ(fstat(file->read_fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  return out;
}

// The file has no name in the folder while it is written, so that nothing is left of it when the process
// ends first; once linked, its name is the written file's, and goes away with its owner unless kept.
TEST(PackageFile, NamelessUntilLinkedThenUnderItsOwnName) {
  TempDir scratch;
  const fs::path folder = scratch / "cache";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    fs::path named;
    {
      auto file = PackageFile::create(folder);
      ASSERT_TRUE(file) << file.error();
      ASSERT_TRUE(write_all(file->write_fd(), "the package"));
      ASSERT_TRUE(file->close_for_writing());
      EXPECT_EQ(names_in(folder), std::vector<std::string>{});
      EXPECT_TRUE(file->path().empty()) << file->path();

      ASSERT_TRUE(file->link_into_folder());
      named = file->path();
      EXPECT_EQ(named.parent_path(), folder);
      EXPECT_TRUE(named.filename().string().starts_with("launcher-update-")) << named;
      EXPECT_EQ(names_in(folder), std::vector<std::string>{named.filename().string()});
      EXPECT_EQ(read_file(named), "the package");
      EXPECT_EQ(mode_of(named), 0600u);
      struct stat by_name {
      }, by_fd{};
      ASSERT_EQ(stat(named.c_str(), &by_name), 0);
      ASSERT_EQ(fstat(file->read_fd(), &by_fd), 0);
      EXPECT_EQ(by_name.st_ino, by_fd.st_ino);
      // Linked once: a second call keeps the name.
      ASSERT_TRUE(file->link_into_folder());
      EXPECT_EQ(file->path(), named);
      EXPECT_EQ(names_in(folder).size(), 1u);
      if (kept) file->keep();
    }
    EXPECT_EQ(fs::exists(named), kept);
    fs::remove(named);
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
