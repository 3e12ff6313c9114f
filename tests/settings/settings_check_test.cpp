// What start-up says about a param.ini it cannot use, and the log line of a
// short vats.dat: real files in a temporary folder.
#include "settings/settings_check.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failure.h"
#include "settings/param_file.h"
#include "temp_dir.h"

namespace ermolux {
namespace {

using testing::TempDir;

const std::string kSound = "[port] com1\r\n[baud] 9600\r\n[file] print\r\n[multi type] true\r\n";

struct DamagedParamCase {
  const char* name;
  // A std::string with its own length, because some rows contain NUL bytes. Those rows pass the
  // length explicitly, or the text would end at the first NUL.
  std::string bytes;
  std::string description;  // after the file's path
};

class DamagedParamFile : public ::testing::TestWithParam<DamagedParamCase> {};

TEST_P(DamagedParamFile, StartUpFailsNamingTheFileAndTheKey) {
  TempDir dir;
  dir.Write("param.ini", GetParam().bytes);
  const std::string path = dir.File("param.ini");
  try {
    ReadParameters(ParamReader::StartUp, path);
    // Reached only if nothing was thrown. Without it a reader that accepts the damaged file would
    // pass.
    ADD_FAILURE() << "read without failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), kUnusableParamFile);
    EXPECT_EQ(failure.description(), path + GetParam().description);
  }
  // The other readers take the file as it is, as they always did.
  EXPECT_NO_THROW(ReadParameters(ParamReader::Polling, path));
  EXPECT_NO_THROW(ReadParameters(ParamReader::Dialog, path));
}

// Repeatable noise: 5, 102, 199, 40 and so on. As 97 is odd, every byte value turns up once in
// each run of 256, CR, LF and NUL included.
std::string Binary() {
  std::string bytes;
  for (int i = 0; i < 2048; ++i) bytes.push_back(static_cast<char>((i * 97 + 5) & 0xFF));
  return bytes;
}

// The port is checked before the baud rate, so an empty file is reported for its port only.
// Cutting at 13 keeps exactly the port line. Cutting at 9 leaves "[port] co", which passes as a
// port, so the complaint is about the baud line.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedParamFile,
    ::testing::Values(
        DamagedParamCase{"empty", "", ": the [port] line is missing or has no value"},
        DamagedParamCase{"binary", Binary(), ": the [port] line is missing or has no value"},
        DamagedParamCase{"cut_before_baud", kSound.substr(0, 13),
                         ": the [baud] line is missing or has no value"},
        DamagedParamCase{"cut_inside_port", kSound.substr(0, 9),
                         ": the [baud] line is missing or has no value"},
        DamagedParamCase{"port_without_value", "[port]\r\n[baud] 9600\r\n",
                         ": the [port] line is missing or has no value"},
        DamagedParamCase{"port_blank", "[port]     \r\n[baud] 9600\r\n", ": the [port] value is blank"},
        DamagedParamCase{"nul_in_port", std::string("[port] co\0\0\r\n[baud] 9600\r\n", 24),
                         ": the [port] value cannot be read (control bytes; a damaged file?)"},
        DamagedParamCase{"nul_in_baud", std::string("[port] com1\r\n[baud] 96\0\0\r\n", 25),
                         ": the [baud] value cannot be read (control bytes; a damaged file?)"},
        // In a file with any CR a line feed alone ends no line: the port is
        // read, the baud line is not there. (A file without CR has LF line ends.)
        DamagedParamCase{"lf_inside_a_cr_lf_file", "[port] com1\r\n[bd] x\n[baud] 9600\n",
                         ": the [baud] line is missing or has no value"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SoundParamFile, StartUpReadsItAsBefore) {
  TempDir dir;
  dir.Write("param.ini", kSound);
  const ParamReadResult read = ReadParameters(ParamReader::StartUp, dir.File("param.ini"));
  EXPECT_EQ(read.params.Port, "com1");
  EXPECT_EQ(read.params.Baud, "9600");
  EXPECT_EQ(read.params.multi, "true");
  // No value means that start-up has nothing to complain about.
  EXPECT_EQ(StartUpSettingsProblem(read.params, "param.ini"), std::nullopt);
}

// The same settings as a Linux editor saves them, with LF line ends.
TEST(SoundParamFile, StartUpReadsItWithLineFeedsAlone) {
  std::string lf = kSound;
  // Each pass removes one CR, so the search can start from the beginning every time and still
  // ends.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
  TempDir dir;
  dir.Write("param.ini", lf);
  const ParamReadResult read = ReadParameters(ParamReader::StartUp, dir.File("param.ini"));
  EXPECT_EQ(read.params.Port, "com1");
  EXPECT_EQ(read.params.Baud, "9600");
  EXPECT_EQ(read.params.multi, "true");
}

TEST(MissingParamFile, IsStillFailure53) {
  TempDir dir;
  try {
    ReadParameters(ParamReader::StartUp, dir.File("param.ini"));
    ADD_FAILURE() << "read without failure";
  } catch (const Failure& failure) {
    // A missing file keeps its own number and is not reported as an unusable one.
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
  }
}

struct ShortVatCase {
  const char* name;
  std::size_t size;  // bytes of the file; npos: no file
  // Text after the path. Empty means that nothing may be logged and the function returns false.
  std::string logged;
};

class ShortVatFile : public ::testing::TestWithParam<ShortVatCase> {};

TEST_P(ShortVatFile, LogsOnceWhatReadsAsZero) {
  TempDir dir;
  const std::string path = dir.File("vats.dat");
  // No file and an empty file are separate cases: the first is silent, the second is reported.
  if (GetParam().size != std::string::npos) dir.Write("vats.dat", std::string(GetParam().size, '\x01'));
  ::testing::internal::CaptureStderr();
  const bool reported = ReportShortVatFile(path);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reported, !GetParam().logged.empty());
  if (GetParam().logged.empty()) {
    EXPECT_EQ(log, "");
  } else {
    EXPECT_NE(log.find(path + GetParam().logged + "\n"), std::string::npos) << log;
    // Counts line ends, so a second message would fail even if the expected one is there.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  }
}

// Five rates in 40 bytes make 8 bytes each, and only whole rates count: 12 bytes hold one, so
// categories 2 to 5 read as 0, and 39 bytes hold four, which leaves "5 to 5". A file of 40 bytes
// or more is not reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortVatFile,
    ::testing::Values(
        ShortVatCase{"missing", std::string::npos, ""},
        ShortVatCase{"empty", 0, " holds 0 of its 40 bytes: VAT categories 1 to 5 read as 0"},
        ShortVatCase{"one_rate_and_a_half", 12,
                     " holds 12 of its 40 bytes: VAT categories 2 to 5 read as 0"},
        ShortVatCase{"one_byte_short", 39, " holds 39 of its 40 bytes: VAT categories 5 to 5 read as 0"},
        ShortVatCase{"whole", 40, ""}, ShortVatCase{"longer", 41, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux
