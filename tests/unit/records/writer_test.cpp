// The pretty writer of the hash cache and the conversions of file times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/update/records/records.hpp"

namespace launcher::update {
namespace {

// FileTime counts 100-nanosecond units, ten million to the second, as the nanos the writer prints
// show: 1,234,567 units come out as 123,456,700.
constexpr std::int64_t kUnitsPerSecond = 10'000'000;

// Builds the FileTime lying `secs` whole seconds plus `units` further units after kUnixEpochUnits;
// since_epoch(1, 1), for one, is kUnixEpochUnits + 10,000,001.
FileTime since_epoch(std::int64_t secs, std::int64_t units) {
  return FileTime{kUnixEpochUnits + secs * kUnitsPerSecond + units};
}

TEST(LocalManifestWriter, NoRecordsIsAnEmptyArray) {
  // An empty list gives just the two characters "[]", with no line breaks inside.
  auto text = write_local_manifest({});
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value(), "[]");
}

TEST(LocalManifestWriter, OneRecordTakesElevenLines) {
  auto text = write_local_manifest({{"dir/Файл \"q\"\\\x01.bin", "ABcd", 42, since_epoch(1'700'000'000, 1'234'567)}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text.value(),
            "[\n"
            "  {\n"
            "    \"path\": \"dir/Файл \\\"q\\\"\\\\\\u0001.bin\",\n"
            "    \"hash\": \"ABcd\",\n"
            "    \"size\": 42,\n"
            "    \"modified\": {\n"
            "      \"secs_since_epoch\": 1700000000,\n"
            "      \"nanos_since_epoch\": 123456700\n"
            "    }\n"
            "  }\n"
            "]");
}

TEST(LocalManifestWriter, RecordsInListOrderSeparatedByCommas) {
  // The largest uint64 size is printed in full digits, and "b" stays ahead of "a", so the writer
  // keeps list order rather than sorting; 9,999,999 units print as 999,999,900 nanos.
  auto text = write_local_manifest(
      {{"b", "2", 18446744073709551615ull, since_epoch(0, 0)}, {"a", "1", 0, since_epoch(0, 9'999'999)}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text.value(),
            "[\n"
            "  {\n"
            "    \"path\": \"b\",\n"
            "    \"hash\": \"2\",\n"
            "    \"size\": 18446744073709551615,\n"
            "    \"modified\": {\n"
            "      \"secs_since_epoch\": 0,\n"
            "      \"nanos_since_epoch\": 0\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"path\": \"a\",\n"
            "    \"hash\": \"1\",\n"
            "    \"size\": 0,\n"
            "    \"modified\": {\n"
            "      \"secs_since_epoch\": 0,\n"
            "      \"nanos_since_epoch\": 999999900\n"
            "    }\n"
            "  }\n"
            "]");
}

TEST(LocalManifestWriter, TimeBeforeTheUnixEpochFailsTheWholeWrite) {
  // The first record is valid, yet the second, one unit before the Unix epoch, makes the write
  // fail as a whole with a non-empty reason rather than dropping that record.
  auto text = write_local_manifest({{"a", "1", 0, since_epoch(5, 0)}, {"b", "2", 0, FileTime{kUnixEpochUnits - 1}}});
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().empty());
}

TEST(LocalManifestWriter, ReadingBackGivesTheSameRecords) {
  // The records reach the edges the writer must carry: an empty hash, a character outside the
  // Basic Multilingual Plane, one unit past the epoch and the largest FileTime.
  const std::vector<LocalManifestFile> records = {
      {"a/b/c.dat", "DEADbeef", 1, since_epoch(0, 1)},
      {"ünïcødé/😀", "", 123, since_epoch(1'234'567'890, 9'999'999)},
      {"x", "y", 0, FileTime{INT64_MAX}},
  };
  auto text = write_local_manifest(records);
  ASSERT_TRUE(text) << text.error();
  auto back = read_local_manifest(text.value());
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(back.value()[i].path, records[i].path);
    EXPECT_EQ(back.value()[i].hash, records[i].hash);
    EXPECT_EQ(back.value()[i].size, records[i].size);
    // Times are compared exactly: the nanos the writer prints are whole multiples of 100, so
    // reading them back loses no unit.
    EXPECT_EQ(back.value()[i].modified, records[i].modified) << i;
  }
}

TEST(FileTimeConversion, UnixPartsOfAFileTime) {
  struct Case {
    std::int64_t units_since_epoch;
    std::uint64_t secs;
    std::uint32_t nanos;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 100},
      {kUnitsPerSecond - 1, 0, 999'999'900},
      {kUnitsPerSecond, 1, 0},
      {INT64_MAX - kUnixEpochUnits, 910'692'730'085, 477'580'700},
  };
  for (const auto& c : cases) {
    auto t = unix_time_of(FileTime{kUnixEpochUnits + c.units_since_epoch});
    ASSERT_TRUE(t) << c.units_since_epoch;
    EXPECT_EQ(t->secs, c.secs) << c.units_since_epoch;
    EXPECT_EQ(t->nanos, c.nanos) << c.units_since_epoch;
  }
  // A time before the Unix epoch has no unsigned secs value and yields an error, FileTime zero
  // among them.
  EXPECT_FALSE(unix_time_of(FileTime{kUnixEpochUnits - 1}));
  EXPECT_FALSE(unix_time_of(FileTime{0}));
}

TEST(FileTimeConversion, FromUnixParts) {
  EXPECT_EQ(file_time_from_unix(0, 0).value(), FileTime{kUnixEpochUnits});
  // Nanoseconds are cut down to whole 100 ns units: 199 ns gives one unit and the remaining 99 ns
  // are dropped.
  EXPECT_EQ(file_time_from_unix(1, 199).value(), since_epoch(1, 1));
  // Nanoseconds of a second or more carry into the seconds: 2,000,000,100 ns is 2 s and 100 ns, so
  // 1 s becomes 3 s plus one unit.
  EXPECT_EQ(file_time_from_unix(1, 2'000'000'100).value(), since_epoch(3, 1));
  EXPECT_EQ(file_time_from_unix(910'692'730'085, 477'580'799).value(), FileTime{INT64_MAX});
  // 477,580,799 ns still truncates to the unit of the largest FileTime, while 477,580,800 ns is
  // one unit beyond it and fails instead of wrapping.
  EXPECT_FALSE(file_time_from_unix(910'692'730'085, 477'580'800));
  EXPECT_FALSE(file_time_from_unix(910'692'730'086, 0));
  // Seconds far past the range fail too, also when the nanos would carry a further second on top.
  EXPECT_FALSE(file_time_from_unix(UINT64_MAX, 0));
  EXPECT_FALSE(file_time_from_unix(UINT64_MAX, 1'000'000'000));
}

}  // namespace
}  // namespace launcher::update
