// SHA-256 of files and the metadata of files, on a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <string>

#include "base/os_error.hpp"
#include "launcher/update/file_metadata.hpp"
#include "launcher/update/sha256.hpp"

namespace launcher::update {
namespace {

namespace fs = std::filesystem;

// The fixture gives each test a fresh folder under the system temp folder with a random suffix and
// removes it afterwards; write stores the exact bytes given.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("records-test-" + std::to_string(rd()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path dir;
};

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    // Each digest is checked once from the whole input and once from a Sha256 fed byte by byte,
    // which must give the same hex text.
    EXPECT_EQ(sha256_hex(c.input).value(), c.hex) << c.input;
    // The same in pieces, through one digest.
    Sha256 sha;
    for (char ch : c.input) ASSERT_TRUE(sha.update(&ch, 1));
    EXPECT_EQ(sha.hex_digest().value(), c.hex) << c.input;
  }
}

TEST_F(TempDir, FileHashStreamsAcrossManyBlocks) {
  // One million 'a': many 8192-byte blocks and a short last one.
  auto p = write("a.bin", std::string(1'000'000, 'a'));
  // 1,000,000 bytes is 122 full 8192-byte blocks (999,424 bytes) and a last block of 576.
  auto h = calculate_file_hash(p);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h.value(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  auto empty = calculate_file_hash(write("empty", ""));
  ASSERT_TRUE(empty);
  // An empty file hashes to the same digest as the empty string in the known-digest table.
  EXPECT_EQ(empty.value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(TempDir, FileHashFailuresCarryTheSystemText) {
  auto missing = calculate_file_hash(dir / "missing");
  ASSERT_FALSE(missing);
  // Failures carry os_error_text of the errno: ENOENT for a missing file, EISDIR for a folder.
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  auto folder = calculate_file_hash(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), os_error_text(EISDIR));
}

TEST_F(TempDir, MetadataOfFilesFoldersAndLinks) {
  auto p = write("f.bin", std::string(1234, 'x'));
  // UTIME_OMIT leaves the access time alone; the modification time is set to 1,700,000,000 s and
  // 123,456,789 ns.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  fs::create_symlink(p, dir / "link");

  for (const fs::path& q : {p, dir / "link"}) {
    auto m = read_metadata(q);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->size, 1234u);
    EXPECT_TRUE(m->is_regular);
    EXPECT_FALSE(m->is_directory);
    // Units are 100 ns: 1,700,000,000 s gives 17,000,000,000,000,000 units and 123,456,789 ns
    // gives 1,234,567, with the last 89 ns dropped. The link reports its target's data, so links
    // are followed.
    EXPECT_EQ(m->modified.units, kUnixEpochUnits + 17'000'000'000'000'000 + 1'234'567) << q;
  }
  auto d = read_metadata(dir);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->is_directory);
  EXPECT_FALSE(d->is_regular);

  auto missing = read_metadata(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
  fs::create_symlink(dir / "missing", dir / "dangling");
  // Because links are followed, a link to a missing file fails.
  EXPECT_FALSE(read_metadata(dir / "dangling"));
  auto through_file = read_metadata(p / "x");
  ASSERT_FALSE(through_file);
  // A path that continues below a regular file fails with ENOTDIR.
  EXPECT_EQ(through_file.error(), os_error_text(ENOTDIR));
}

// Units are 100 ns counted from 1601-01-01, so kUnixEpochUnits is 11,644,473,600 s times
// 10,000,000. Nanoseconds are cut toward zero: {0, 99} adds 0 and {0, 100} adds 1. On the negative
// side the seconds go down first, so {-1, 500} is -10,000,000 + 5.
TEST(FileTimeFromTimespec, CutsToWholeUnitsOnBothSidesOfTheEpoch) {
  struct Case {
    struct timespec ts;
    std::int64_t units;
  };
  const Case cases[] = {
      {{0, 0}, kUnixEpochUnits},
      {{0, 99}, kUnixEpochUnits},
      {{0, 100}, kUnixEpochUnits + 1},
      {{1, 999'999'999}, kUnixEpochUnits + 19'999'999},
      {{-1, 0}, kUnixEpochUnits - 10'000'000},
      {{-1, 500}, kUnixEpochUnits - 10'000'000 + 5},
      {{-11'644'473'600, 0}, 0},  // 1601-01-01
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_time_from_timespec(c.ts).units, c.units) << c.ts.tv_sec << "." << c.ts.tv_nsec;
  }
}

}  // namespace
}  // namespace launcher::update
