// vats.dat and the rate boxes' conversions.
#include "settings/vat_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace ermolux {
namespace {

using testing::TempDir;

// The rates must come back bit for bit, so doubles are compared with == and no tolerance. The raw
// bytes are looked at in between, because a round trip alone would also pass if writer and reader
// shared a wrong layout.
TEST(VatFile, RoundTripExactAndLittleEndian) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  const VatRates rates = {23, 13, 6.5, 0, 0};
  ASSERT_EQ(WriteVatRates(rates, path), 0);

  const std::string bytes = dir.Read("vats.dat");
  // Five rates of eight bytes each; the third, 6.5, therefore starts at 2 * 8 = 16.
  ASSERT_EQ(bytes.size(), 40u);
  // 6.5 is 0x401A000000000000: least significant byte first.
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\0\0\0\x1A\x40", 8));

  VatRates read{};
  ASSERT_EQ(ReadVatRates(read, path), 0);
  EXPECT_EQ(read, rates);
  for (std::int16_t i = 0; i < 5; ++i) EXPECT_EQ(VatRate(i, path), rates[static_cast<std::size_t>(i)]);
}

// The bytes are set by hand instead of through WriteVatRates, so the reader is held to the layout
// on its own. Rate 0 has its sign and exponent in bytes 7 and 6, rate 1 in bytes 15 and 14; the
// rest stay zero.
TEST(VatFile, ByteOrderIsFixedOnDisk) {
  TempDir dir;
  // 24.0 is 0x4038000000000000, -1.5 is 0xBFF8000000000000.
  std::string bytes(40, '\0');
  bytes[7] = '\x40';
  bytes[6] = '\x38';
  bytes[15] = '\xBF';
  bytes[14] = '\xF8';
  dir.Write("vats.dat", bytes);
  EXPECT_EQ(VatRate(0, dir.File("vats.dat")), 24.0);
  EXPECT_EQ(VatRate(1, dir.File("vats.dat")), -1.5);
}

TEST(VatFile, FortyFirstByteIgnoredAndKept) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  ASSERT_EQ(WriteVatRates({1, 2, 3, 4, 5}, path), 0);
  dir.Write("vats.dat", dir.Read("vats.dat") + "Z");
  VatRates read{};
  ASSERT_EQ(ReadVatRates(read, path), 0);
  EXPECT_EQ(read, (VatRates{1, 2, 3, 4, 5}));
  // Writing puts 40 bytes at offset 0 and leaves what follows.
  ASSERT_EQ(WriteVatRates({9, 8, 7, 6, 5}, path), 0);
  const std::string bytes = dir.Read("vats.dat");
  ASSERT_EQ(bytes.size(), 41u);
  EXPECT_EQ(bytes.back(), 'Z');
  EXPECT_EQ(VatRate(0, path), 9);
}

TEST(VatFile, MissingFileReadsAsZeros) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  // Filled with ones so that the zeros below can only come from ReadVatRates. A missing file
  // counts as success (0), unlike a path that is there but cannot be read, which gives -1.
  VatRates read = {1, 1, 1, 1, 1};
  EXPECT_EQ(ReadVatRates(read, path), 0);
  EXPECT_EQ(read, (VatRates{0, 0, 0, 0, 0}));
  EXPECT_EQ(VatRate(2, path), 0);
  EXPECT_EQ(ShowVatRates(path), (VatRateTexts{"0", "0", "0", "0", "0"}));
}

TEST(VatFile, ShortFileGivesZeroForMissingCategories) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  ASSERT_EQ(WriteVatRates({24, 13, 6.5, 17, 9}, path), 0);
  // Sixteen bytes hold rates 0 and 1 whole; rates 2 to 4 are gone and read as 0, with no error
  // returned.
  dir.Write("vats.dat", dir.Read("vats.dat").substr(0, 16));
  VatRates read{};
  ASSERT_EQ(ReadVatRates(read, path), 0);
  EXPECT_EQ(read, (VatRates{24, 13, 0, 0, 0}));
  EXPECT_EQ(VatRate(1, path), 13);
  EXPECT_EQ(VatRate(3, path), 0);
}

TEST(VatFile, UnreadableFile) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  std::filesystem::create_directory(path);  // a directory cannot be read or written as the file
  VatRates read = {1, 1, 1, 1, 1};
  EXPECT_EQ(ReadVatRates(read, path), -1);
  // VatRate has only its value to return, so a failed read looks like a rate of 0; a caller that
  // must tell them apart needs ReadVatRates.
  EXPECT_EQ(VatRate(0, path), 0);
  EXPECT_EQ(WriteVatRates({1, 2, 3, 4, 5}, path), -1);
  EXPECT_EQ(ShowVatRates(path), (VatRateTexts{"0", "0", "0", "0", "0"}));
}

// A FIFO without a writer would block an ordinary open for good.
TEST(VatFile, AFifoOrADeviceIsNotReadAndNeverBlocks) {
  TempDir dir;
  const std::string fifo = dir.File("vats.dat");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero would readily supply 40 zero bytes, so a reader that only counted bytes would return
  // 0 and five zero rates. The expected -1 means that the kind of file decides.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    VatRates read = {1, 1, 1, 1, 1};
    EXPECT_EQ(ReadVatRates(read, path), -1) << path;
    EXPECT_EQ(VatRate(0, path), 0) << path;
  }
}

TEST(VatFile, UnwritableFolder) {
  TempDir dir;
  EXPECT_EQ(WriteVatRates({1, 2, 3, 4, 5}, dir.File("missing/vats.dat")), -1);
}

TEST(VatFile, CategoryOutsideRangeIsZero) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  ASSERT_EQ(WriteVatRates({1, 2, 3, 4, 5}, path), 0);
  // With eight bytes a rate, -1 would fall before the file and 5 at offset 40, just past its end;
  // 4 is the last valid category.
  EXPECT_EQ(VatRate(-1, path), 0);
  EXPECT_EQ(VatRate(5, path), 0);
  EXPECT_EQ(VatRate(4, path), 5);
}

// Both writes go to the same path within one process, so a lookup that remembered its first answer
// would still give 24 after the second.
TEST(VatFile, LookupSeesTheFileAsItIsNow) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  ASSERT_EQ(WriteVatRates({24, 13, 6, 0, 0}, path), 0);
  EXPECT_EQ(VatRate(0, path), 24);
  ASSERT_EQ(WriteVatRates({23, 13, 6, 0, 0}, path), 0);
  EXPECT_EQ(VatRate(0, path), 23);
}

// ---- Box texts ----

struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  double value;
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.name; }

class ParseRateTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRateTest, ReadsADecimalComma) {
  const ParseCase& c = GetParam();
  // No row expects -12345, so a parse that returned true without storing anything would fail the
  // comparison.
  double value = -12345;
  EXPECT_EQ(ParseVatRate(c.text, value), c.ok);
  if (c.ok) {
    EXPECT_EQ(value, c.value);
  }
}

// A comma is the only decimal mark here, so 6.5 with a point is refused. A digit is needed on at
// least one side of it: ",5" is 0.5 and "5," is 5, but "," alone fails. Blanks are dropped at the
// ends, not between digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRateTest,
    ::testing::Values(ParseCase{"integer", "24", true, 24}, ParseCase{"comma", "6,5", true, 6.5},
                      ParseCase{"blanks_around", " 13 ", true, 13},
                      ParseCase{"minus", "-1,5", true, -1.5}, ParseCase{"plus", "+3", true, 3},
                      ParseCase{"leading_comma", ",5", true, 0.5},
                      ParseCase{"trailing_comma", "5,", true, 5}, ParseCase{"zero", "0", true, 0},
                      ParseCase{"zero_with_decimals", "0,00", true, 0}, ParseCase{"empty", "", false, 0},
                      ParseCase{"blank", "  ", false, 0}, ParseCase{"letters", "abc", false, 0},
                      ParseCase{"two_commas", "1,2,3", false, 0}, ParseCase{"point", "6.5", false, 0},
                      ParseCase{"comma_alone", ",", false, 0}, ParseCase{"sign_alone", "-", false, 0},
                      ParseCase{"exponent", "1e5", false, 0},
                      ParseCase{"trailing_letter", "24a", false, 0},
                      ParseCase{"inner_blank", "2 4", false, 0}),
    [](const ::testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

struct FormatCase {
  const char* name;
  double rate;
  std::string shown;
};

std::ostream& operator<<(std::ostream& out, const FormatCase& c) { return out << c.name; }

class FormatRateTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRateTest, ShortestFormWithComma) {
  EXPECT_EQ(FormatVatRate(GetParam().rate), GetParam().shown);
}

// In doubles 0.1 + 0.2 is 0.30000000000000004, yet the text is 0,3: it is rounded to fewer digits
// than would restore the exact value. Negative zero loses its sign, and 100000 is written out
// without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Rates, FormatRateTest,
    ::testing::Values(FormatCase{"integer", 24, "24"}, FormatCase{"half", 6.5, "6,5"},
                      FormatCase{"zero", 0, "0"}, FormatCase{"negative_zero", -0.0, "0"},
                      FormatCase{"two_decimals", 13.25, "13,25"},
                      FormatCase{"float_noise_hidden", 0.1 + 0.2, "0,3"},
                      FormatCase{"negative", -1.5, "-1,5"}, FormatCase{"large", 100000, "100000"}),
    [](const ::testing::TestParamInfo<FormatCase>& row) { return std::string(row.param.name); });

TEST(CollectVatRates, PointsBecomeCommasAndRatesAreStored) {
  VatRateTexts boxes = {"23", "13", "6.5", "0", " 0,00 "};
  VatRates rates{};
  ASSERT_EQ(CollectVatRates(boxes, rates), 0);
  // Only the points are rewritten; the last box keeps its blanks and both decimals although it was
  // read as 0.
  EXPECT_EQ(boxes, (VatRateTexts{"23", "13", "6,5", "0", " 0,00 "}));
  EXPECT_EQ(rates, (VatRates{23, 13, 6.5, 0, 0}));
}

struct CollectFailureCase {
  const char* name;
  VatRateTexts boxes;
  VatRateTexts after;
};

std::ostream& operator<<(std::ostream& out, const CollectFailureCase& c) { return out << c.name; }

class CollectFailureTest : public ::testing::TestWithParam<CollectFailureCase> {};

TEST_P(CollectFailureTest, StopsAtTheFirstBadBox) {
  VatRateTexts boxes = GetParam().boxes;
  VatRates rates = {7, 7, 7, 7, 7};
  EXPECT_EQ(CollectVatRates(boxes, rates), -1);
  EXPECT_EQ(boxes, GetParam().after);
  EXPECT_EQ(rates, (VatRates{7, 7, 7, 7, 7}));  // nothing stored
}

// The boxes are taken in order, each having its points changed before it is parsed. With abc in
// the third, 1.5 and 2.5 have become 1,5 and 2,5 while 4.5 and 5.5 are untouched. In the last row
// 1.2.3 is already 1,2,3 when it is refused, and the four good rates before it are not stored
// either.
INSTANTIATE_TEST_SUITE_P(Boxes, CollectFailureTest,
                         ::testing::Values(CollectFailureCase{"letters_in_third",
                                                              {"1.5", "2.5", "abc", "4.5", "5.5"},
                                                              {"1,5", "2,5", "abc", "4.5", "5.5"}},
                                           CollectFailureCase{"empty_first",
                                                              {"", "2.5", "3.5", "4.5", "5.5"},
                                                              {"", "2.5", "3.5", "4.5", "5.5"}},
                                           CollectFailureCase{"two_points_in_last",
                                                              {"1.5", "2.5", "3.5", "4.5", "1.2.3"},
                                                              {"1,5", "2,5", "3,5", "4,5", "1,2,3"}}),
                         [](const ::testing::TestParamInfo<CollectFailureCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(ShowVatRates, SavedRatesShowAgainWithCommas) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  // The file keeps numbers, not texts, so the 0.00 typed here comes back as 0.
  VatRateTexts boxes = {"24", "13", "6.5", "0.00", "0"};
  VatRates rates{};
  ASSERT_EQ(CollectVatRates(boxes, rates), 0);
  ASSERT_EQ(WriteVatRates(rates, path), 0);
  EXPECT_EQ(ShowVatRates(path), (VatRateTexts{"24", "13", "6,5", "0", "0"}));
}

}  // namespace
}  // namespace ermolux
