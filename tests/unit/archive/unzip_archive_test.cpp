#include "launcher/update/archive/unzip_archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "base/os_error.hpp"

namespace {

using namespace archive_test;
using launcher::update::unzip_archive;

struct Run {
  launcher::Status status;
  std::vector<double> progress;
};

Run unzip(const fs::path& archive, const fs::path& game_dir) {
  auto recorder = std::make_shared<Recorder>();
  auto st = unzip_archive(archive, game_dir, launcher::AppHandle(recorder));
  return {st, recorder->progress()};
}

std::map<std::string, std::string> expected_content() {
  auto files = tree(fixtures() / "content");
  files.erase("data/");
  files.erase("data/sub/");
  return files;
}

class Methods : public testing::TestWithParam<const char*> {};

// Every method round-trips every file, the empty one and the few-MiB one included, and folders named
// only by their files' names are created.
TEST_P(Methods, UnpacksEveryFile) {
  TempDir game;
  const auto r = unzip(fixtures() / "methods" / (std::string(GetParam()) + ".zip"), game.path());
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  auto got = tree(game.path());
  EXPECT_EQ(got.count("data/"), 1u);
  EXPECT_EQ(got.count("data/sub/"), 1u);
  got.erase("data/");
  got.erase("data/sub/");
  const auto want = expected_content();
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, data] : want) {
    ASSERT_EQ(got.count(name), 1u) << name;
    EXPECT_TRUE(got[name] == data) << name << ": " << got[name].size() << " bytes, want " << data.size();
  }
  ASSERT_FALSE(r.progress.empty());
  EXPECT_EQ(r.progress.back(), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Archives, Methods,
                         testing::Values("stored", "deflate", "bzip2", "bzip2_7zz", "lzma", "lzma_7zz",
                                         "lzma_no_end_marker_7zz", "deflate64_7zz", "xz_7zz", "zstd", "zip64"));

class CraftedNames : public testing::TestWithParam<const char*> {};

// The crafted entry sits between two good ones: it is skipped without an event, the others are written,
// and nothing lands beside or above the game folder.
TEST_P(CraftedNames, SkipsTheEntryAndWritesNothingOutside) {
  TempDir scratch;
  const fs::path game = scratch.path() / "a" / "b" / "game";
  const fs::path sentinel = scratch.path() / "a";
  fs::create_directories(game);
  const auto r = unzip(fixtures() / "names" / (std::string(GetParam()) + ".zip"), game);
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(r.progress, (std::vector<double>{(1.0 / 3.0) * 100.0, 100.0}));
  const std::map<std::string, std::string> inside = {{"first.txt", "1"}, {"last.txt", "3"}};
  EXPECT_EQ(tree(game), inside);
  const std::map<std::string, std::string> around = {
      {"b/", ""}, {"b/game/", ""}, {"b/game/first.txt", "1"}, {"b/game/last.txt", "3"}};
  EXPECT_EQ(tree(sentinel), around);
  EXPECT_FALSE(fs::exists("/abs"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

INSTANTIATE_TEST_SUITE_P(Archives, CraftedNames,
                         testing::Values("dotdot", "absolute", "drive", "drive_relative", "network", "backslash_root",
                                         "climb_after_descent", "climb_backslashes", "nul", "nul_inside"));

TEST(Unzip, ProgressCountsEveryEntryButEmitsOnlyForWrittenOnes) {
  struct Case {
    const char* archive;
    std::vector<double> progress;
    std::map<std::string, std::string> files;
  };
  const std::vector<Case> cases = {
      {"second_climbs.zip",
       {25.0, 75.0, 100.0},
       {{"one.txt", "1"}, {"three/", ""}, {"three/four.txt", std::string(1000, '4')}}},
      {"second_nul_zip64.zip",
       {25.0, 75.0, 100.0},
       {{"one.txt", "1"}, {"three/", ""}, {"three/four.txt", std::string(1000, '4')}}},
      {"second_nul_decoy_end.zip",
       {25.0, 75.0, 100.0},
       {{"one.txt", "1"}, {"three/", ""}, {"three/four.txt", std::string(1000, '4')}}},
      {"last_climbs.zip", {(1.0 / 3.0) * 100.0, (2.0 / 3.0) * 100.0}, {{"one.txt", "1"}, {"two.txt", "2"}}},
      {"empty.zip", {}, {}},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    const fs::path game = scratch.path() / "game";
    fs::create_directories(game);
    const auto r = unzip(fixtures() / c.archive, game);
    ASSERT_TRUE(r.status.ok()) << c.archive << ": " << r.status.error();
    EXPECT_EQ(r.progress, c.progress) << c.archive;
    EXPECT_EQ(tree(game), c.files) << c.archive;
    EXPECT_EQ(tree(scratch.path()).size(), c.files.size() + 1) << c.archive;  // nothing beside the game folder
  }
}

TEST(Unzip, NamesThatStayInsideAreResolved) {
  TempDir game;
  const auto r = unzip(fixtures() / "inside_names.zip", game.path());
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const std::map<std::string, std::string> want = {{"a/", ""}, {"a/b.txt", "ab"}, {"c/", ""}, {"c/e.txt", "ce"},
                                                   {"f/", ""}, {"f/g.txt", "fg"}, {"h/", ""}};
  EXPECT_EQ(tree(game.path()), want);
  EXPECT_EQ(r.progress, (std::vector<double>{25.0, 50.0, 75.0, 100.0}));
}

TEST(Unzip, NamesAreCodePage437UnlessFlaggedUtf8) {
  TempDir game;
  const auto r = unzip(fixtures() / "cp437.zip", game.path());
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const std::map<std::string, std::string> want = {{"caf\u00e9.txt", "cp437"},
                                                   {"\u251c\u2310.txt", "not utf-8"},
                                                   {"\u017c\u00f3\u0142w.txt", "utf-8"},
                                                   {"\u00fcn\u00ef.txt", "unicode path"}};
  EXPECT_EQ(tree(game.path()), want);
}

TEST(Unzip, OverwritesArchiveFilesAndLeavesOthers) {
  TempDir game;
  fs::create_directories(game.path() / "data");
  write_file(game.path() / "small.txt", "an old and much longer version of the file\n");
  write_file(game.path() / "data" / "keep.cfg", "player settings");
  const auto r = unzip(fixtures() / "methods" / "deflate.zip", game.path());
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(read_file(game.path() / "small.txt"), read_file(fixtures() / "content" / "small.txt"));
  EXPECT_EQ(read_file(game.path() / "data" / "keep.cfg"), "player settings");
}

TEST(Unzip, FailuresCarryTheReaderOrSystemText) {
  struct Case {
    const char* archive;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not_a_zip.zip", "Not a zip archive"},
      {"missing.zip", launcher::os_error_text(ENOENT)},
      {"bad_crc.zip", "CRC error"},
      {"bad_crc_deflate64.zip", "CRC error"},
      {"corrupt_deflate.zip", "Compressed data invalid"},
      {"truncated_deflate.zip", "Premature end of file"},
      {"ppmd.zip", "Compression method not supported"},
      {"encrypted.zip", "No password provided"},
      // an incomplete Huffman code, which zlib refuses and ISA-L's inflater takes: the stream cut short
      // before its end, and the whole one, whose "aaaa" the directory's CRC-32 does not match
      {"deflate_incomplete_code_cut.zip", "Premature end of file"},
      {"deflate_incomplete_code_bad_crc.zip", "CRC error"},
      {"deflate_longer_than_said.zip", "Zip archive inconsistent"},
      {"deflate_shorter_than_said.zip", "Zip archive inconsistent"},
      // one byte changed in the compressed data, or in the frame's own checksum
      {"zstd_corrupt_data.zip", "Compressed data invalid"},
      {"zstd_corrupt_checksum.zip", "Compressed data invalid"},
      {"xz_corrupt_data.zip", "Compressed data invalid"},
      {"xz_corrupt_check.zip", "Compressed data invalid"},
  };
  for (const auto& c : cases) {
    TempDir game;
    const auto r = unzip(fixtures() / c.archive, game.path());
    ASSERT_FALSE(r.status.ok()) << c.archive;
    EXPECT_EQ(r.status.error(), c.text) << c.archive;
  }
}

// Zstandard entries of a known size are decoded into one buffer of that size: content longer than the
// entry fails as a size mismatch whether its frame declares the size or not, a frame that outgrows the size
// it declares as corrupt. XZ blocks with CRC-32 checks are checked by the CRC-32 of their output, one block
// after another. Each entry unpacks, or fails with what its decoder reports, after the entry before it was
// written.
TEST(Unzip, ZstdAndXzEntriesFailAsTheirDecodersReport) {
  struct Case {
    const char* archive;
    std::string text;  // empty: unpacks
  };
  const std::vector<Case> cases = {
      {"zstd_longer_than_said.zip", "Zip archive inconsistent"},
      {"zstd_sized_longer_than_said.zip", "Zip archive inconsistent"},
      {"zstd_shorter_than_said.zip", "Zip archive inconsistent"},
      {"zstd_outgrows_its_header.zip", "Compressed data invalid"},
      {"zstd_cut_short.zip", "Premature end of file"},
      {"xz_blocks.zip", ""},
      {"xz_blocks_corrupt_check.zip", "Compressed data invalid"},
      {"xz_corrupt_check_cut_short.zip", "Compressed data invalid"},
      {"xz_crc64_corrupt_check.zip", "Compressed data invalid"},
      {"xz_longer_than_said.zip", "Zip archive inconsistent"},
  };
  for (const auto& c : cases) {
    TempDir game;
    const auto r = unzip(fixtures() / c.archive, game.path());
    EXPECT_EQ(read_file(game.path() / "good.txt"), "good") << c.archive;
    if (c.text.empty()) {
      EXPECT_TRUE(r.status.ok()) << c.archive << ": " << r.status.error();
      EXPECT_EQ(r.progress, (std::vector<double>{50.0, 100.0})) << c.archive;
      continue;
    }
    ASSERT_FALSE(r.status.ok()) << c.archive;
    EXPECT_EQ(r.status.error(), c.text) << c.archive;
    EXPECT_EQ(r.progress, std::vector<double>{50.0}) << c.archive;
  }
}

// An LZMA or XZ header names its own dictionary size, up to 4 GiB. Past the decoders' limit the entry fails
// as out of memory before anything is reserved, and the log says why.
TEST(Unzip, LzmaAndXzDictionariesAreLimited) {
  struct Case {
    const char* archive;
    const char* log;
  };
  const Case cases[] = {
      {"lzma_huge_dictionary.zip",
       "unzip: the LZMA decoder of an entry needs 4097 MiB, more than the 256 MiB allowed\n"},
      {"xz_huge_dictionary.zip", "unzip: the XZ decoder of an entry needs 4097 MiB, more than the 256 MiB allowed\n"},
  };
  for (const auto& c : cases) {
    TempDir game;
    const fs::path archive = fixtures() / c.archive;
    testing::internal::CaptureStderr();
    const auto r = unzip(archive, game.path());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.status.ok()) << c.archive;
    EXPECT_EQ(r.status.error(), "Malloc failure") << c.archive;
    EXPECT_EQ(log, c.log) << c.archive;
    EXPECT_TRUE(r.progress.empty()) << c.archive;
  }
}

// An LZMA entry whose end marker (announced by the directory's flag bit 1) lies across two of the
// unpacker's reads unpacks, its size and CRC-32 checked against the directory's.
TEST(Unzip, LzmaEndMarkerAcrossTwoReads) {
  TempDir game;
  const auto r = unzip(fixtures() / "lzma_end_marker_across_reads.zip", game.path());
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(read_file(game.path() / "good.txt"), "good");
  EXPECT_TRUE(fs::is_regular_file(game.path() / "random.bin"));
  EXPECT_EQ(r.progress, (std::vector<double>{50.0, 100.0}));
}

TEST(Unzip, EntriesWrittenBeforeAFailureStay) {
  TempDir game;
  const auto r = unzip(fixtures() / "bad_crc.zip", game.path());
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(read_file(game.path() / "good.txt"), "good");
  EXPECT_EQ(r.progress, std::vector<double>{50.0});
}

// A symbolic link already in the game folder never carries a write outside: neither as a folder on the
// way nor as the file itself.
TEST(Unzip, DoesNotFollowLinksInTheGameFolder) {
  struct Case {
    const char* archive;
    int error;  // a link where a folder must be opened is "not a directory"; as the file, a link loop
  };
  for (const Case& c : {Case{"through_link.zip", ENOTDIR}, Case{"link_entry.zip", ELOOP}}) {
    TempDir scratch;
    const fs::path game = scratch.path() / "game";
    const fs::path outside = scratch.path() / "outside";
    fs::create_directories(game);
    fs::create_directories(outside);
    write_file(outside / "pointer", "untouched");
    fs::create_directory_symlink(outside, game / "link");
    fs::create_symlink(outside / "pointer", game / "pointer");
    const auto r = unzip(fixtures() / c.archive, game);
    ASSERT_FALSE(r.status.ok()) << c.archive;
    EXPECT_EQ(r.status.error(), launcher::os_error_text(c.error)) << c.archive;
    const std::map<std::string, std::string> untouched = {{"pointer", "untouched"}};
    EXPECT_EQ(tree(outside), untouched) << c.archive;
  }
}

// An entry whose Unix mode marks a symbolic link becomes a plain file holding the link text.
TEST(Unzip, LinkEntriesBecomePlainFiles) {
  TempDir game;
  const auto r = unzip(fixtures() / "link_entry.zip", game.path());
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_FALSE(fs::is_symlink(game.path() / "pointer"));
  EXPECT_TRUE(fs::is_regular_file(game.path() / "pointer"));
  EXPECT_EQ(read_file(game.path() / "pointer"), "/etc/passwd");
}

// Programs packed on a Unix system can be started after the install; nothing else of the mode is taken.
TEST(Unzip, ExecutePermissionComesFromUnixArchivesOnly) {
  TempDir game;
  const auto r = unzip(fixtures() / "unix_modes.zip", game.path());
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const struct {
    const char* name;
    fs::perms perms;
  } cases[] = {
      {"run.sh", fs::perms(0755)},    {"data.txt", fs::perms(0666 & ~mask)}, {"setid", fs::perms(0755)},
      {"bare_mode", fs::perms(0755)}, {"dos.exe", fs::perms(0666 & ~mask)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs::status(game.path() / c.name).permissions(), c.perms) << c.name;
  }
}

TEST(Unzip, FileWhereAFolderMustGoFailsWithTheSystemText) {
  TempDir game;
  write_file(game.path() / "data", "a file, not a folder");
  const auto r = unzip(fixtures() / "methods" / "stored.zip", game.path());
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error(), launcher::os_error_text(ENOTDIR));
}

}  // namespace
