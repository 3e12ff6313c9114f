// param.ini: the line grammar of the four readers and the written layout.
#include "settings/param_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/failure.h"
#include "temp_dir.h"

namespace ermolux {
namespace {

using testing::TempDir;

// ---- Reading: one named row per case of the line grammar ----

struct FieldCase {
  // Becomes part of the test's name through the lambda at the end of the instantiation, so it must
  // be unique in the suite and hold just letters, digits and underscores. The other case structs
  // below share this rule.
  const char* name;
  std::string file;
  // A pointer to member lets one test body check whichever text the row is about: the row gives
  // `&Parameters::Baud`, and the test reads it with `read.params.*c.field`.
  std::string Parameters::*field;
  std::string expected;
};

// GoogleTest prints a parameter through this operator when a row fails. Without it the struct
// would show up as a dump of its raw bytes. The case types below have the same operator for the
// same reason.
std::ostream& operator<<(std::ostream& out, const FieldCase& c) { return out << c.name; }

class ReadFieldTest : public ::testing::TestWithParam<FieldCase> {};

// Goes through a real file instead of a string, so the bytes pass through opening and reading as
// well as parsing. This matters for the rows with Greek bytes, a lone CR or a lone LF, which a
// text-mode conversion would change.
TEST_P(ReadFieldTest, CutsTheValueFromItsColumns) {
  const FieldCase& c = GetParam();
  TempDir dir;
  dir.Write("param.ini", c.file);
  // The dialog reader is used because the rows include `[Defacto_]`, which the start-up reader
  // skips. With `ParamReader::StartUp` the row `defacto_cut_to_two` would get an empty text.
  ParamReadResult read = ReadParameters(ParamReader::Dialog, dir.File("param.ini"));
  EXPECT_EQ(read.params.*c.field, c.expected);
}

// 120 characters in all, so the 99 that a location may keep end inside the run of letters and the
// cut is visible. `kLongFile` does the same with 40 characters against a limit of 30.
const std::string kLongFolder = "\\" + std::string(119, 'f');
const std::string kLongFile = std::string(40, 'n');

// A value starts one character after the closing bracket, whether that character is a blank or
// "=", and is cut to its key's width. `[baud] 192000` has width five and gives "19200";
// `[currency]=17` has width one and gives "1"; `[multi type] false` has width four and gives
// "fals". A CR anywhere in the file makes a lone LF ordinary data, so `[port] com2\n[baud]
// 4800\r\n` is a single line and leaves Baud empty. In a file with no CR the LF ends the line.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ReadFieldTest,
    ::testing::Values(
        FieldCase{"port", "[port] com2\r\n", &Parameters::Port, "com2"},
        FieldCase{"port_cut_to_four", "[port] com10\r\n", &Parameters::Port, "com1"},
        // A device path or a converter's address takes the rest of the line.
        FieldCase{"port_device_path", "[port] /dev/serial/by-id/usb-Maker_A1-if00-port0  \r\n",
                  &Parameters::Port, "/dev/serial/by-id/usb-Maker_A1-if00-port0"},
        FieldCase{"port_tcp_address", "[port] tcp://192.0.2.7:4001\r\n", &Parameters::Port,
                  "tcp://192.0.2.7:4001"},
        FieldCase{"key_is_case_sensitive", "[Port] com2\r\n", &Parameters::Port, ""},
        FieldCase{"key_must_start_in_column_1", " [port] com2\r\n", &Parameters::Port, ""},
        FieldCase{"hash_line_is_ignored", "#[port] com3\r\n", &Parameters::Port, ""},
        FieldCase{"baud_width_five", "[baud] 192000\r\n", &Parameters::Baud, "19200"},
        FieldCase{"short_line_gives_short_value", "[baud] 96\r\n", &Parameters::Baud, "96"},
        FieldCase{"line_ending_before_column", "[baud]\r\n", &Parameters::Baud, ""},
        FieldCase{"line_ending_at_column", "[baud] \r\n", &Parameters::Baud, ""},
        FieldCase{"file_cut_to_thirty", "[file] " + kLongFile + "\r\n", &Parameters::file,
                  std::string(30, 'n')},
        FieldCase{"file_with_pattern", "[file] print*.*\r\n", &Parameters::file, "print*.*"},
        FieldCase{"greek_bytes_kept", "[file] \xD0\xD1\xCF.txt\r\n", &Parameters::file,
                  "\xD0\xD1\xCF.txt"},
        FieldCase{"ecrt_tecfp", "[ecrt] TECFP\r\n", &Parameters::ecrt, "TECFP"},
        FieldCase{"multi_false_read_as_fals", "[multi type] false\r\n", &Parameters::multi, "fals"},
        FieldCase{"multi_true", "[multi type] true\r\n", &Parameters::multi, "true"},
        FieldCase{"time", "[time] 0\r\n", &Parameters::DLAY, "0"},
        FieldCase{"print_desc", "[print_desc] true\r\n", &Parameters::descpr, "true"},
        FieldCase{"print_code_falseN_whole", "[print_code] falseN\r\n", &Parameters::CODEPR, "falseN"},
        FieldCase{"print_code_true_A", "[print_code] true A\r\n", &Parameters::CODEPR, "true A"},
        FieldCase{"comments_with_equals_between", "[comments]=true\r\n", &Parameters::comment, "true"},
        FieldCase{"currency_with_blank_between", "[currency] 2\r\n", &Parameters::curr, "2"},
        FieldCase{"currency_one_digit", "[currency]=17\r\n", &Parameters::curr, "1"},
        FieldCase{"convert2_cut_to_twelve", "[convert2]=convert.exe -x -y\r\n", &Parameters::convert2,
                  "convert.exe "},
        FieldCase{"keyb_off_true_with_blank", "[keyb_off]=true \r\n", &Parameters::keyboff, "true"},
        FieldCase{"keyb_off_false", "[keyb_off]=false\r\n", &Parameters::keyboff, "fals"},
        FieldCase{"dir_depa", "[dir_depa]=true\r\n", &Parameters::ddep, "true"},
        FieldCase{"quantity", "[quantity]=false\r\n", &Parameters::qua, "fals"},
        FieldCase{"defacto_cut_to_two", "[Defacto_]=yes\r\n", &Parameters::defacto, "ye"},
        FieldCase{"bare_location_is_empty", "[location] \r\n", &Parameters::location, ""},
        FieldCase{"location_keeps_closing_backslash", "[location] \\cl\\data\\\r\n",
                  &Parameters::location, "\\cl\\data\\"},
        FieldCase{"location_cut_to_99", "[location] " + kLongFolder + "\r\n", &Parameters::location,
                  kLongFolder.substr(0, 99)},
        FieldCase{"later_line_wins", "[baud] 9600\r\n[baud] 4800\r\n", &Parameters::Baud, "4800"},
        FieldCase{"line_feed_alone_does_not_end_a_line", "[port] com2\n[baud] 4800\r\n",
                  &Parameters::Baud, ""},
        FieldCase{"line_feed_stays_in_the_line", "[port] co\n2\r\n", &Parameters::Port, "co\n2"},
        // Written on Linux: no CR anywhere, and LF ends each line.
        FieldCase{"line_feeds_alone_end_lines_of_a_file_without_cr", "[port] com2\n[baud] 4800\n",
                  &Parameters::Baud, "4800"},
        FieldCase{"port_of_a_file_without_cr", "[port] com2\n[baud] 4800\n", &Parameters::Port, "com2"},
        FieldCase{"carriage_return_alone_ends_a_line", "[port] com2\r[baud] 4800\r", &Parameters::Baud,
                  "4800"},
        FieldCase{"last_line_without_end", "[ecrt] pos21", &Parameters::ecrt, "pos21"},
        FieldCase{"missing_key_is_empty", "[port] com2\r\n", &Parameters::multi, ""}),
    [](const ::testing::TestParamInfo<FieldCase>& row) { return std::string(row.param.name); });

// ---- Reading: what each caller takes ----

struct CallerCase {
  const char* name;
  ParamReader caller;
  // Must contain `[port] com3`, because the test body checks that port for every row.
  std::string file;
  std::string defacto;
  bool auto_start;
  // Expected true in just one kind of row: the dialog reader with "ye" on the very last line. A
  // last line with "no", or a "ye" line followed by another line, gives false.
  bool defacto_last_line;
};

std::ostream& operator<<(std::ostream& out, const CallerCase& c) { return out << c.name; }

class ReadCallerTest : public ::testing::TestWithParam<CallerCase> {};

// Parses the text directly, since what differs between callers is the set of keys they take and
// not how the file is opened. Both flags and the defacto text are checked in each row, so a reader
// that takes a key it should skip fails as well as one that misses a key.
TEST_P(ReadCallerTest, TakesItsKeySet) {
  const CallerCase& c = GetParam();
  ParamReadResult read = ParseParameters(c.caller, c.file);
  EXPECT_EQ(read.params.defacto, c.defacto);
  EXPECT_EQ(read.auto_start, c.auto_start);
  EXPECT_EQ(read.defacto_last_line, c.defacto_last_line);
  // Every caller takes the ordinary keys.
  EXPECT_EQ(read.params.Port, "com3");
}

// The two texts hold the same three lines with the last two swapped. Any difference in
// `defacto_last_line` between their rows therefore comes from the order alone.
const std::string kDefactoLast = "[port] com3\r\n[AutoStar]=yes\r\n[Defacto_]=ye\r\n";
const std::string kDefactoNotLast = "[port] com3\r\n[Defacto_]=ye\r\n[AutoStar]=yes\r\n";

// The first three rows feed one text to three callers, so their expectations show the difference
// in key sets directly. The last row has two `[Defacto_]` lines: the later "no" replaces "ye" in
// the field, and as the last line it also leaves the flag false.
INSTANTIATE_TEST_SUITE_P(
    Callers, ReadCallerTest,
    ::testing::Values(CallerCase{"startup_skips_defacto_takes_autostart", ParamReader::StartUp,
                                 kDefactoLast, "", true, false},
                      CallerCase{"polling_takes_defacto_skips_autostart", ParamReader::Polling,
                                 kDefactoLast, "ye", false, false},
                      CallerCase{"dialog_takes_both_and_last_line", ParamReader::Dialog, kDefactoLast,
                                 "ye", true, true},
                      CallerCase{"dialog_defacto_not_last_line", ParamReader::Dialog, kDefactoNotLast,
                                 "ye", true, false},
                      CallerCase{"dialog_last_line_no", ParamReader::Dialog,
                                 "[port] com3\r\n[Defacto_]=no", "no", false, false},
                      CallerCase{"dialog_later_defacto_line_overrides_field", ParamReader::Dialog,
                                 "[port] com3\r\n[Defacto_]=ye\r\n[Defacto_]=no\r\n", "no", false,
                                 false}),
    [](const ::testing::TestParamInfo<CallerCase>& row) { return std::string(row.param.name); });

struct AutoStartCase {
  const char* name;
  // Given without a line ending. The test adds it and puts the line between two others, so the
  // switch is found in the middle of a file.
  std::string line;
  bool on;
};

std::ostream& operator<<(std::ostream& out, const AutoStartCase& c) { return out << c.name; }

class AutoStartTest : public ::testing::TestWithParam<AutoStartCase> {};

// `[AutoStar]=yes` is exactly fourteen characters: ten for the key, one for "=" and three for
// "yes". Text after them is ignored, while `[AutoStar]=ye` is one short and a leading blank shifts
// the whole comparison. Unlike `[port]`, which must match in case, this line matches in any case,
// but its separator has to be "=".
TEST_P(AutoStartTest, FirstFourteenCharactersInAnyCase) {
  const AutoStartCase& c = GetParam();
  const std::string file = "[port] com1\r\n" + c.line + "\r\n[baud] 9600\r\n";
  EXPECT_EQ(ParseParameters(ParamReader::StartUp, file).auto_start, c.on);
  EXPECT_EQ(ParseParameters(ParamReader::Dialog, file).auto_start, c.on);
  // Polling must report false even for the rows that switch the other two callers on.
  EXPECT_FALSE(ParseParameters(ParamReader::Polling, file).auto_start);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AutoStartTest,
    ::testing::Values(AutoStartCase{"as_written", "[AutoStar]=yes", true},
                      AutoStartCase{"lower_case", "[autostar]=yes", true},
                      AutoStartCase{"mixed_case", "[autostar]=YES", true},
                      AutoStartCase{"upper_case", "[AUTOSTAR]=YES", true},
                      AutoStartCase{"trailing_text_ignored", "[AutoStar]=yes please", true},
                      AutoStartCase{"no", "[AutoStar]=no", false},
                      AutoStartCase{"blank_instead_of_equals", "[AutoStar] yes", false},
                      AutoStartCase{"not_in_column_1", " [AutoStar]=yes", false},
                      AutoStartCase{"cut_short", "[AutoStar]=ye", false}),
    [](const ::testing::TestParamInfo<AutoStartCase>& row) { return std::string(row.param.name); });

// The flag is set by a matching line and not cleared by a later one. This differs from the text
// fields, where the later line wins, as in the row `later_line_wins`.
TEST(ReadParameters, LaterNoLineDoesNotClearAutoStart) {
  EXPECT_TRUE(ParseParameters(ParamReader::StartUp, "[AutoStar]=yes\r\n[AutoStar]=no\r\n").auto_start);
}

// The second file has no `[baud]` line. If values were carried over from the previous read, Baud
// would still be "4800" instead of empty.
TEST(ReadParameters, EachReadStartsFromAnEmptyRecord) {
  TempDir dir;
  dir.Write("param.ini", "[port] com2\r\n[baud] 4800\r\n");
  EXPECT_EQ(ReadParameters(ParamReader::Polling, dir.File("param.ini")).params.Baud, "4800");
  dir.Write("param.ini", "[port] com2\r\n");
  EXPECT_EQ(ReadParameters(ParamReader::Polling, dir.File("param.ini")).params.Baud, "");
}

// `FAIL()` sits inside the try block, right after the call, so a read that returns normally ends
// the test there. The later tests that inspect a `Failure` are built the same way. The description
// must name the file, because the number alone does not tell which one was missing.
TEST(ReadParameters, MissingFileIsFailure53) {
  TempDir dir;
  try {
    ReadParameters(ParamReader::StartUp, dir.File("param.ini"));
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
    EXPECT_NE(failure.description().find("param.ini"), std::string::npos);
  }
}

// The text is 15 bytes over the limit: 13 for the port line and 2 for the final line ending, on
// top of `kLargestParamFile` filler characters. The filler starts with "#", so it is an ignored
// line, and its length is the sole reason to refuse an otherwise valid file.
TEST(ReadParameters, AFileBeyondOneMegabyteIsRefusedNamingIt) {
  TempDir dir;
  dir.Write("param.ini", "[port] com2\r\n" + std::string(kLargestParamFile, '#') + "\r\n");
  for (ParamReader caller : {ParamReader::StartUp, ParamReader::Polling, ParamReader::Dialog}) {
    try {
      ReadParameters(caller, dir.File("param.ini"));
      FAIL() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), 75);
      EXPECT_NE(failure.description().find("param.ini"), std::string::npos) << failure.description();
      EXPECT_NE(failure.description().find("larger than"), std::string::npos) << failure.description();
    }
  }
  // The register-programming reader is a separate function with its own result type, so the limit
  // has to be checked for it as well.
  EXPECT_THROW(ReadProgrammingParameters(dir.File("param.ini")), Failure);
}

// Opening a FIFO for reading normally waits until some process opens it for writing. No writer
// exists here, so a reader that opened it in the plain way would hang the whole test run instead
// of failing this test.
TEST(ReadParameters, AFifoIsRefusedWithoutBlocking) {
  TempDir dir;
  // Mode 0600 lets the test's user read and write the FIFO, so the refusal comes from the kind of
  // file and not from its permissions. The assertion stops the test if the FIFO was not made,
  // since the read would then meet a missing file.
  ASSERT_EQ(::mkfifo(dir.File("param.ini").c_str(), 0600), 0);
  try {
    ReadParameters(ParamReader::StartUp, dir.File("param.ini"));
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 75);
    EXPECT_NE(failure.description().find("param.ini"), std::string::npos) << failure.description();
  }
}

// A directory exists under the right name but has no contents to read as a file. This also works
// when the tests run as root, for whom removing the read permission would change nothing. The
// expected number differs from the missing-file case.
TEST(ReadParameters, UnreadableFileIsFailure) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "param.ini");  // cannot be read as a file
  for (ParamReader caller : {ParamReader::StartUp, ParamReader::Polling, ParamReader::Dialog}) {
    try {
      ReadParameters(caller, dir.File("param.ini"));
      FAIL() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), failure_number::kPathFileAccess);
    }
  }
  EXPECT_THROW(ReadProgrammingParameters(dir.File("param.ini")), Failure);
}

// ---- The register-programming reader ----

struct ProgrammingCase {
  const char* name;
  std::string file;
  // The rows fill this in the order file, location, then whether `[multi type]` is "true". The
  // comparison covers the whole struct, so a row also proves that the settings it leaves out stay
  // empty or false.
  ProgrammingSettings expected;
};

std::ostream& operator<<(std::ostream& out, const ProgrammingCase& c) { return out << c.name; }

class ProgrammingReaderTest : public ::testing::TestWithParam<ProgrammingCase> {};

// This reader has limits of its own: twelve characters for the file and 255 for the location,
// where the other readers keep thirty and 99. It also trims blanks around both values.
TEST_P(ProgrammingReaderTest, TakesFileLocationAndMode) {
  const ProgrammingCase& c = GetParam();
  TempDir dir;
  dir.Write("param.ini", c.file);
  EXPECT_EQ(ReadProgrammingParameters(dir.File("param.ini")), c.expected);
}

// 300 characters in all, so the cut at 255 falls inside the run of letters.
const std::string kFolder300 = "\\" + std::string(299, 'd');

// The file value is cut before it is trimmed, and the order shows. After `[file] ` the row
// `file_cut_to_twelve_then_trimmed` has two more blanks, so the twelve characters are those blanks
// and "print.1234". Trimming first would have kept "print.123456". The blank after `[file]`
// belongs to the key, so `[file]=STD.PRG` is not recognised.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgrammingReaderTest,
    ::testing::Values(
        ProgrammingCase{"full_file",
                        "[port] com1\r\n[file] STD.PRG\r\n[multi type] true\r\n"
                        "[location] \\cl\\data\\\r\n",
                        {"STD.PRG", "\\cl\\data\\", true}},
        ProgrammingCase{"file_cut_to_twelve_then_trimmed",
                        "[file]   print.123456789\r\n",
                        {"print.1234", "", false}},
        ProgrammingCase{"file_needs_the_blank", "[file]=STD.PRG\r\n", {"", "", false}},
        ProgrammingCase{"location_trimmed", "[location]    \\cl\\   \r\n", {"", "\\cl\\", false}},
        ProgrammingCase{"location_cut_to_255",
                        "[location] " + kFolder300 + "\r\n",
                        {"", kFolder300.substr(0, 255), false}},
        ProgrammingCase{"multi_false", "[multi type] false\r\n", {"", "", false}},
        ProgrammingCase{"multi_case_sensitive", "[multi type] TRUE\r\n", {"", "", false}},
        ProgrammingCase{"other_keys_ignored", "[ecrt] vorav\r\n[baud] 9600\r\n", {"", "", false}}),
    [](const ::testing::TestParamInfo<ProgrammingCase>& row) { return std::string(row.param.name); });

// ---- Writing ----

Parameters FullRecord() {
  // Holds the short forms that the readers produce, such as "ye", which the writer spells out as
  // "yes". `ecrt`, `convert2` and `DLAY` stay empty: the writer gets the register type and the
  // converter as separate arguments and writes `[time] 0` whatever the record says.
  Parameters p;
  // In capitals so that the tests can see the writer turn a COM name into lower case.
  p.Port = "COM2";
  p.Baud = "4800";
  p.file = "print.1";
  p.multi = "true";
  p.descpr = "true";
  p.CODEPR = "true A";
  p.comment = "true";
  p.curr = "1";
  p.keyboff = "true";
  p.ddep = "true";
  p.qua = "true";
  p.defacto = "ye";
  p.location = "\\cl\\data\\";
  return p;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  // The last line gets its CR and LF too, so a composed file must end with a complete line.
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// Given as the converter, this text makes the writer leave out the `[convert2]` line. An empty
// converter is a different case and writes `[convert2]=` with nothing after it.
const std::string kNoConverter = "X\xF9\xF1\xE9\xF2";  // "Xωρις" in Windows-1253

// Pins the order of the lines, the comment lines and the separators, some of which are a blank and
// some "=". The trailing blank in `[keyb_off]=true ` is part of the layout; the reader's width of
// four drops it again.
TEST(WriteParameters, FullRecordByteForByte) {
  const std::string expected = Lines({
      "# Set up for ermolux program",
      "Created by  Ermolux on 03-07-2026",
      "# Serial port setup. This can be Com1 or Com2,Com3,Com4 ",
      "[port] com2",
      "# Baud rate setup. This usually is 9600. Valid baude rates are : 19200,9600",
      "# 4800,2400,1200. It can go low as 120 but with not tested results.",
      "[baud] 4800",
      "# The file that the main application is exchanging data with ermonet.",
      "# Depending on the application this can be managed to process receipts in a row.",
      "# Setup the application to generate  \\myapp\\print.1 and ermolax will",
      "# try to see if pending receipts are in files \\myapp\\print.2 ... print.10",
      "# This has also to do with [multi type] on or off",
      "[file] print.1",
      "",
      "# yes or no Depending on type structure",
      "[code] no",
      "# Type of machine",
      "[ecrt] pos21",
      "[multi type] true",
      "[time] 0",
      "[subtotal] yes",
      "[print_desc] true",
      "[print_code] true A",
      "[comments] true",
      "[currency]=1",
      "[convert2]=conv.exe",
      "[keyb_off]=true ",
      "[dir_depa]=true",
      "[quantity]=true",
      "[AutoStar]=yes",
      "################################",
      "# Customer Specific Parameters #",
      "################################",
      "[Defacto_]=yes",
      "[location] \\cl\\data\\",
      "# End of parameter file #",
  });
  // The arguments are the record, the auto-start switch, the register type as shown to the user,
  // the converter and the date. Passing the date in keeps the result the same on any day. On the
  // way "COM2" becomes "com2", "Pos21" becomes "pos21" and "ye" becomes "yes".
  EXPECT_EQ(ComposeParameters(FullRecord(), true, "Pos21", "conv.exe", "03-07-2026"), expected);
}

// Most texts are left empty here, and the writer gives them their off form: `[comments] false`,
// `[Defacto_]=no` and so on. "fals" is also spelled out as "false".
TEST(WriteParameters, ClearedRecordWritesTheFalseForms) {
  Parameters p;
  p.Port = "com1";
  p.Baud = "9600";
  p.multi = "fals";
  p.CODEPR = "falseN";
  const std::string written = ComposeParameters(p, false, "", kNoConverter, "12-31-2025");
  // Starts at the `[file]` line, where the differences from the full record begin. No `[ecrt]`,
  // `[currency]` or `[convert2]` line may appear between the others, and comparing the tail as one
  // block proves it.
  const std::string expected_tail = Lines({
      "[file] ",
      "",
      "# yes or no Depending on type structure",
      "[code] no",
      "# Type of machine",
      "[multi type] false",
      "[time] 0",
      "[subtotal] yes",
      "[print_desc] false",
      "[print_code] falseN",
      "[comments] false",
      "[keyb_off]=false",
      "[dir_depa]=false",
      "[quantity]=false",
      "[AutoStar]=no",
      "################################",
      "# Customer Specific Parameters #",
      "################################",
      "[Defacto_]=no",
      "[location] ",
      "# End of parameter file #",
  });
  // Guards the subtraction below. With a shorter text the unsigned difference would wrap to a huge
  // position and `substr` would throw.
  ASSERT_GE(written.size(), expected_tail.size());
  EXPECT_EQ(written.substr(written.size() - expected_tail.size()), expected_tail);
  EXPECT_NE(written.find("Created by  Ermolux on 12-31-2025\r\n"), std::string::npos);
}

// The searched text includes the line ending before and after, so a match is a whole line and not
// part of a longer one. An empty code falls back to "falseN", the same value the cleared record
// writes.
TEST(WriteParameters, ItemCodeLines) {
  Parameters p = FullRecord();
  p.CODEPR = "true N";
  EXPECT_NE(ComposeParameters(p, false, "", "", "01-01-2026").find("\r\n[print_code] true N\r\n"),
            std::string::npos);
  p.CODEPR = "";
  EXPECT_NE(ComposeParameters(p, false, "", "", "01-01-2026").find("\r\n[print_code] falseN\r\n"),
            std::string::npos);
}

struct TypeCase {
  const char* name;
  std::string text;
  std::string value;  // empty: no register-type line
};

std::ostream& operator<<(std::ostream& out, const TypeCase& c) { return out << c.name; }

class RegisterTypeTest : public ::testing::TestWithParam<TypeCase> {};

// Checks the conversion alone and then inside a composed file, so a text without a code must leave
// out the whole line rather than write an empty `[ecrt]`.
TEST_P(RegisterTypeTest, WritesItsLineOrNone) {
  const TypeCase& c = GetParam();
  EXPECT_EQ(RegisterTypeValue(c.text), c.value);
  const std::string written = ComposeParameters(FullRecord(), false, c.text, "", "01-01-2026");
  const bool has_line = written.find("\r\n[ecrt] ") != std::string::npos;
  EXPECT_EQ(has_line, !c.value.empty());
  if (!c.value.empty()) {
    EXPECT_NE(written.find("\r\n[ecrt] " + c.value + "\r\n"), std::string::npos);
  }
}

// Poseidon is accepted in capitals too, while the Tec printer needs exactly two blanks after
// "Tec". The stored code is not a valid input: "TECFP" gives no line, so a value read from the
// file cannot simply be passed back as the register type.
INSTANTIATE_TEST_SUITE_P(Types, RegisterTypeTest,
                         ::testing::Values(TypeCase{"voravpos_item", "VoravPos", "vorav"},
                                           TypeCase{"pos21_item", "Pos21", "pos21"},
                                           TypeCase{"poseidon_typed", "Poseidon 21", "pos21"},
                                           TypeCase{"poseidon_capitals", "POSEIDON 21", "pos21"},
                                           TypeCase{"mikropos", "MikroPos", "mikro"},
                                           TypeCase{"tec_two_blanks", "Tec  Fiscal Printer", "TECFP"},
                                           TypeCase{"tec_one_blank", "Tec Fiscal Printer", ""},
                                           TypeCase{"empty", "", ""},
                                           TypeCase{"tecfp_code", "TECFP", ""}),
                         [](const ::testing::TestParamInfo<TypeCase>& row) {
                           return std::string(row.param.name);
                         });

// Three outcomes: no line for the "without" text, an empty value for an empty text, and the name
// itself otherwise. The first search has no line ending in front, so the key may not occur
// anywhere in the file.
TEST(WriteParameters, ConverterLine) {
  const Parameters p = FullRecord();
  EXPECT_EQ(ComposeParameters(p, false, "", kNoConverter, "01-01-2026").find("[convert2]"),
            std::string::npos);
  EXPECT_NE(ComposeParameters(p, false, "", "", "01-01-2026").find("\r\n[convert2]=\r\n"),
            std::string::npos);
  EXPECT_NE(ComposeParameters(p, false, "", "cnv.exe", "01-01-2026").find("\r\n[convert2]=cnv.exe\r\n"),
            std::string::npos);
}

TEST(WriteParameters, CurrencyLineOnlyForASelectedOption) {
  Parameters p = FullRecord();
  for (const char* curr : {"0", "1", "2"}) {
    p.curr = curr;
    EXPECT_NE(ComposeParameters(p, false, "", "", "01-01-2026")
                  .find(std::string("\r\n[currency]=") + curr + "\r\n"),
              std::string::npos);
  }
  // An empty text means that no option is selected. The line is then left out, and since a missing
  // key reads as empty, that state survives a write and a read.
  p.curr = "";
  EXPECT_EQ(ComposeParameters(p, false, "", "", "01-01-2026").find("[currency]"), std::string::npos);
}

// `std::tm` counts years from 1900 and months from 0, so 126, 2 and 7 must give "03-07-2026". This
// covers both the added month and the leading zeros; the second date has a two-digit month and
// day.
TEST(WriteParameters, DateIsMonthDayYear) {
  std::tm date{};
  date.tm_year = 2026 - 1900;
  date.tm_mon = 2;  // March
  date.tm_mday = 7;
  EXPECT_EQ(ParamFileDate(date), "03-07-2026");
  date.tm_mon = 11;
  date.tm_mday = 25;
  EXPECT_EQ(ParamFileDate(date), "12-25-2026");
}

TEST(WriteParameters, WritesTheFileWithTodaysDate) {
  TempDir dir;
  dir.Write("param.ini", std::string(5000, 'x'));  // truncated, not overwritten in place
  // The date is taken before and after the write because midnight may pass in between. The file
  // must then match one of the two days.
  const std::string before = ParamFileDateToday();
  WriteParameters(FullRecord(), true, "Pos21", "conv.exe", dir.File("param.ini"));
  const std::string after = ParamFileDateToday();
  const std::string written = dir.Read("param.ini");
  EXPECT_TRUE(written == ComposeParameters(FullRecord(), true, "Pos21", "conv.exe", before) ||
              written == ComposeParameters(FullRecord(), true, "Pos21", "conv.exe", after));
}

// The path has capitals in "Maker_Adapter_A1", and Linux paths are case-sensitive, so the
// lower-casing used for "COM2" must not touch it. Reading it back shows that the cut to four
// characters does not apply either.
TEST(WriteParameters, ADevicePathPortIsWrittenAsTypedAndReadsBack) {
  TempDir dir;
  Parameters settings = FullRecord();
  settings.Port = "/dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0";
  WriteParameters(settings, true, "VoravPos", "conv.exe", dir.File("param.ini"));
  EXPECT_NE(dir.Read("param.ini").find("[port] /dev/serial/by-id/usb-Maker_Adapter_A1-if00-port0\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadParameters(ParamReader::Polling, dir.File("param.ini")).params.Port, settings.Port);
}

TEST(WriteParameters, ReadsBackIntoTheSameSettings) {
  TempDir dir;
  WriteParameters(FullRecord(), true, "VoravPos", "conv.exe", dir.File("param.ini"));
  ParamReadResult read = ReadParameters(ParamReader::Dialog, dir.File("param.ini"));
  // The four changes are what a write and a read do to the record: the port is lower-cased, the
  // register type and converter come from the arguments, and the delay comes from the fixed
  // `[time] 0` line.
  Parameters expected = FullRecord();
  expected.Port = "com2";
  expected.ecrt = "vorav";
  expected.DLAY = "0";
  expected.convert2 = "conv.exe";
  EXPECT_EQ(read.params, expected);
  EXPECT_TRUE(read.auto_start);
  // The `[Defacto_]` line is followed by the location and the closing comment, so a file laid out
  // by the writer does not set this flag.
  EXPECT_FALSE(read.defacto_last_line);

  // Written over the first file, so nothing of the full record may show through. The empty texts
  // come back as explicit off values such as "fals" and "no", while `ecrt` and `convert2` stay
  // empty because their lines are left out. A `curr` of "0" is a selected option and is kept.
  Parameters cleared;
  cleared.Port = "com1";
  cleared.Baud = "9600";
  cleared.file = "noname.prn";
  cleared.curr = "0";
  WriteParameters(cleared, false, "", kNoConverter, dir.File("param.ini"));
  read = ReadParameters(ParamReader::Dialog, dir.File("param.ini"));
  Parameters expected_cleared = cleared;
  expected_cleared.multi = "fals";
  expected_cleared.DLAY = "0";
  expected_cleared.descpr = "fals";
  expected_cleared.CODEPR = "falseN";
  expected_cleared.comment = "fals";
  expected_cleared.keyboff = "fals";
  expected_cleared.ddep = "fals";
  expected_cleared.qua = "fals";
  expected_cleared.defacto = "no";
  EXPECT_EQ(read.params, expected_cleared);
  EXPECT_FALSE(read.auto_start);
}

// Two different obstacles: a directory standing where the file should go, and a parent folder that
// does not exist. The writer does not create the folder but reports the same number as for a
// missing file.
TEST(WriteParameters, UnwritableFileIsFailure) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "param.ini");
  EXPECT_THROW(WriteParameters(FullRecord(), false, "", "", dir.File("param.ini")), Failure);
  try {
    WriteParameters(FullRecord(), false, "", "", dir.File("missing/param.ini"));
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
  }
}

// The writer first puts the contents in `param.ini.new`, and the directory created under that name
// blocks this step. The test depends on that exact name: if the writer used another one, the write
// would succeed. The empty record differs from the full one, so a write that got through would
// change the bytes.
TEST(WriteParameters, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.File("param.ini");
  WriteParameters(FullRecord(), true, "", "", path);
  const std::string before = ReadFileBytes(path);
  // The new contents cannot be written beside the old file.
  std::filesystem::create_directory(dir.path() / "param.ini.new");
  EXPECT_THROW(WriteParameters(Parameters{}, false, "", "", path), Failure);
  EXPECT_EQ(ReadFileBytes(path), before);
}

// After a successful write the folder may hold nothing but the final file. With a single entry,
// the unspecified order of `directory_iterator` does not matter.
TEST(WriteParameters, LeavesNoTemporaryFileBehind) {
  TempDir dir;
  WriteParameters(FullRecord(), false, "", "", dir.File("param.ini"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"param.ini"});
}

// ---- Setting the port alone: every other byte stays ----

struct PortSettingCase {
  const char* name;
  std::string before;
  std::string after;
};

std::ostream& operator<<(std::ostream& out, const PortSettingCase& c) { return out << c.name; }

class PortSettingTest : public ::testing::TestWithParam<PortSettingCase> {};

// One port serves all rows. It is longer than "com1", so the bytes after the line have to move,
// and an overwrite in place would damage the next line.
TEST_P(PortSettingTest, ReplacesThePortLineOnly) {
  const std::string port = "/dev/serial/by-id/usb-Maker_A1-if00-port0";
  EXPECT_EQ(ReplacePortSetting(GetParam().before, port), GetParam().after);
}

// The new line keeps the ending of the line it replaces, including none at the end of the file.
// With no usable port line, a new one is put first and ends in CR and LF, also in an empty file.
// The whole old value goes, so the blank after `com1 ` in the last row disappears. Replacing just
// the first of two port lines would have no effect, because the reader takes the later one.
INSTANTIATE_TEST_SUITE_P(
    Lines, PortSettingTest,
    ::testing::Values(
        PortSettingCase{"crlf", "# port\r\n[port] com1\r\n[baud] 9600\r\n",
                        "# port\r\n[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\r\n[baud] 9600\r\n"},
        PortSettingCase{"last_line_without_end", "[baud] 9600\r\n[port] com1",
                        "[baud] 9600\r\n[port] /dev/serial/by-id/usb-Maker_A1-if00-port0"},
        // Every line the reader would take, so the last one read is the new port too.
        PortSettingCase{"two_port_lines", "[port] com1\r\nx\r\n[port] tcp://192.0.2.7:4001\r\n",
                        "[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\r\nx\r\n"
                        "[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\r\n"},
        PortSettingCase{"lf_line_ends", "[port] com1\n[baud] 9600\n",
                        "[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\n[baud] 9600\n"},
        PortSettingCase{"cr_line_ends", "[baud] 9600\r[port] com3\r[file] print\r",
                        "[baud] 9600\r[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\r[file] print\r"},
        PortSettingCase{
            "comment_and_indented_lines_stay", "#[port] com1\r\n [port] com2\r\n",
            "[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\r\n#[port] com1\r\n [port] com2\r\n"},
        PortSettingCase{"no_port_line", "[baud] 9600\r\n",
                        "[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\r\n[baud] 9600\r\n"},
        PortSettingCase{"empty_file", "", "[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\r\n"},
        PortSettingCase{"greek_and_blank_lines_stay",
                        "[location] C:\\\xC1\xF0\xEF\r\n\r\n\r\n[port] com1 \r\n",
                        "[location] C:\\\xC1\xF0\xEF\r\n\r\n\r\n"
                        "[port] /dev/serial/by-id/usb-Maker_A1-if00-port0\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WritePortSetting, ADialogFileReadsBackWithTheNewPortAndNothingElseChanged) {
  TempDir dir;
  const std::string path = dir.File("param.ini");
  WriteParameters(FullRecord(), true, "Pos21", "conv.exe", path);
  // Both reads use the dialog reader, so the defacto text and the auto-start switch are compared
  // as well.
  const ParamReadResult before = ReadParameters(ParamReader::Dialog, path);
  const std::string bytes = ReadFileBytes(path);

  WritePortSetting("/dev/ttyUSB0", path);
  const ParamReadResult after = ReadParameters(ParamReader::Dialog, path);
  Parameters expected = before.params;
  expected.Port = "/dev/ttyUSB0";
  EXPECT_EQ(after.params, expected);
  EXPECT_EQ(after.auto_start, before.auto_start);
  const std::string written = ReadFileBytes(path);
  // The record says "COM2", but the writer put it in the file in lower case, so that is the form
  // to look for.
  const std::size_t at = bytes.find("[port] com2\r\n");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of the old line, eleven characters and its two-byte ending. The expected file
  // is everything before it, the new line, and everything after it.
  EXPECT_EQ(written, bytes.substr(0, at) + "[port] /dev/ttyUSB0\r\n" + bytes.substr(at + 13));
}

// An empty text would get a port line, as the row `empty_file` shows, but a missing file must not
// be treated as empty. Otherwise a wrong path would leave behind a param.ini with nothing but a
// port in it.
TEST(WritePortSetting, AMissingFileIsFailureAndNothingIsWritten) {
  TempDir dir;
  EXPECT_THROW(WritePortSetting("/dev/ttyUSB0", dir.File("param.ini")), Failure);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "param.ini"));
}

}  // namespace
}  // namespace ermolux
