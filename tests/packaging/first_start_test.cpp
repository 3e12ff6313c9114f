// The first start: where the working folder is, what is laid down there,
// how param.ini and vats.dat read back, and that a second start leaves the
// files as they are.
#include "packaging/launcher/first_start.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "settings/param_file.h"
#include "settings/vat_file.h"
#include "support/test_folder.h"
#include "text/code_page.h"

namespace ermolux::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps CR LF as it is in the file. A file that cannot be opened gives an empty
// string, not an error.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

struct FolderCase {
  const char* name;
  // A variable missing from the map is unset, which is not the same as one present with an empty
  // value.
  std::map<std::string, std::string> environment;
  const char* program;
  const char* expected;  // nullptr: no folder can be found
};

class WorkingFolderCases : public ::testing::TestWithParam<FolderCase> {};

TEST_P(WorkingFolderCases, FollowsErmoluxHomeThenXdgDataHomeThenHome) {
  const FolderCase& row = GetParam();
  // Stands in for the process environment, so the cases do not depend on the machine. The pointer
  // returned points into the row's own map, which outlives the call.
  const Environment lookup = [&row](const char* name) -> const char* {
    auto found = row.environment.find(name);
    return found == row.environment.end() ? nullptr : found->second.c_str();
  };
  if (row.expected == nullptr) {
    EXPECT_THROW(WorkingFolder(row.program, lookup), std::runtime_error);
  } else {
    EXPECT_EQ(WorkingFolder(row.program, lookup), fs::path(row.expected));
  }
}

// ERMOLUX_HOME is used exactly as given, while the other two get "ermolux" and the program's name
// appended: HOME=/home/b with program ermolux gives /home/b/.local/share/ermolux/ermolux. An empty
// ERMOLUX_HOME or a relative XDG_DATA_HOME falls through to the next variable.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingFolderCases,
    ::testing::Values(
        FolderCase{"ErmoluxHomeWins",
                   {{"ERMOLUX_HOME", "/srv/till"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/home/a"}},
                   "ermolux",
                   "/srv/till"},
        FolderCase{"XdgDataHomePerProgram",
                   {{"XDG_DATA_HOME", "/home/a/data"}, {"HOME", "/home/a"}},
                   "ermolux4vanta",
                   "/home/a/data/ermolux/ermolux4vanta"},
        FolderCase{"EmptyErmoluxHomeIsUnset",
                   {{"ERMOLUX_HOME", ""}, {"XDG_DATA_HOME", "/d"}},
                   "ermolux",
                   "/d/ermolux/ermolux"},
        FolderCase{"RelativeXdgDataHomeIsIgnored",
                   {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/a"}},
                   "ermolux4vanta1",
                   "/home/a/.local/share/ermolux/ermolux4vanta1"},
        FolderCase{
            "HomeAlone", {{"HOME", "/home/b"}}, "ermolux", "/home/b/.local/share/ermolux/ermolux"},
        FolderCase{"NothingSet", {}, "ermolux", nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// The whole name has to match, so a known name with a path before it is refused too.
TEST(KnownPrograms, AreTheThreeEditionsOnly) {
  EXPECT_TRUE(IsKnownProgram("ermolux"));
  EXPECT_TRUE(IsKnownProgram("ermolux4vanta"));
  EXPECT_TRUE(IsKnownProgram("ermolux4vanta1"));
  EXPECT_FALSE(IsKnownProgram("ecrsim"));
  EXPECT_FALSE(IsKnownProgram("../ermolux"));
  EXPECT_FALSE(IsKnownProgram(""));
}

class FirstStart : public ::testing::Test {
 protected:
  // A short folder name, so that the job folder's absolute path fits the
  // "[location]" key's 99 columns.
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable buffer; afterwards the string
    // holds the real folder name.
    std::string name = (fs::temp_directory_path() / "erlx.XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FirstStart, LaysDownTheJobFolderAndBothFilesWithTheDefaults) {
  // "share" does not exist yet either, so the missing parents have to be created as well.
  const fs::path folder = root_ / "share" / "ermolux";
  const Prepared prepared = PrepareWorkingFolder(folder, false);
  // The three flags tell what this call created, not what exists.
  EXPECT_TRUE(prepared.folder);
  EXPECT_TRUE(prepared.parameters);
  EXPECT_TRUE(prepared.vat_rates);
  EXPECT_TRUE(fs::is_directory(folder / "jobs"));

  const ParamReadResult read = ReadParameters(ParamReader::Dialog, (folder / "param.ini").string());
  const Parameters& p = read.params;
  EXPECT_EQ(p.Port, "com1");
  EXPECT_EQ(p.Baud, "9600");
  EXPECT_EQ(p.file, "print");
  EXPECT_EQ(p.multi, "true");
  EXPECT_EQ(p.ecrt, "vorav");
  EXPECT_EQ(p.descpr, "true");
  EXPECT_EQ(p.comment, "true");
  EXPECT_EQ(p.qua, "true");
  EXPECT_EQ(p.convert2, "");
  EXPECT_EQ(p.defacto, "no");
  // The closing slash is needed because the job path is made by plain joining: ".../jobs/" and
  // "print" give ".../jobs/print".
  EXPECT_EQ(p.location, (fs::absolute(folder) / "jobs").string() + "/");
  EXPECT_FALSE(read.auto_start);
  // The job path that the polling loop builds is the jobs folder.
  EXPECT_TRUE(fs::is_directory(fs::path(p.location + p.file).parent_path()));

  // The dialog's layout, every line ended by CR LF: no converter line, the
  // register type, the payment and automatic start off.
  const std::string lines[] = {
      "# Set up for ermolux program",
      "Created by  Ermolux on " + ParamFileDateToday(),
      "# Serial port setup. This can be Com1 or Com2,Com3,Com4 ",
      "[port] com1",
      "# Baud rate setup. This usually is 9600. Valid baude rates are : 19200,9600",
      "# 4800,2400,1200. It can go low as 120 but with not tested results.",
      "[baud] 9600",
      "# The file that the main application is exchanging data with ermonet.",
      "# Depending on the application this can be managed to process receipts in a row.",
      "# Setup the application to generate  \\myapp\\print.1 and ermolax will",
      "# try to see if pending receipts are in files \\myapp\\print.2 ... print.10",
      "# This has also to do with [multi type] on or off",
      "[file] print",
      "",
      "# yes or no Depending on type structure",
      "[code] no",
      "# Type of machine",
      "[ecrt] vorav",
      "[multi type] true",
      "[time] 0",
      "[subtotal] yes",
      "[print_desc] true",
      "[print_code] falseN",
      "[comments] true",
      "[currency]=0",
      "[keyb_off]=false",
      "[dir_depa]=false",
      "[quantity]=true",
      "[AutoStar]=no",
      "################################",
      "# Customer Specific Parameters #",
      "################################",
      "[Defacto_]=no",
      "[location] " + p.location,
      "# End of parameter file #"};
  std::string expected;
  for (const std::string& line : lines) expected += line + "\r\n";
  // Compared byte for byte, as reading the values back would not show a changed comment, order or
  // line ending.
  EXPECT_EQ(Bytes(folder / "param.ini"), expected);

  VatRates rates{};
  ASSERT_EQ(ReadVatRates(rates, (folder / "vats.dat").string()), 0);
  EXPECT_EQ(rates, (VatRates{24, 13, 6, 0, 0}));
  // Five rates at eight bytes each, with no header.
  EXPECT_EQ(fs::file_size(folder / "vats.dat"), 40u);
}

TEST_F(FirstStart, AutoStartIsWrittenWhenAsked) {
  PrepareWorkingFolder(root_ / "service", true);
  EXPECT_TRUE(
      ReadParameters(ParamReader::StartUp, (root_ / "service" / "param.ini").string()).auto_start);
}

// Compares both the bytes and the modification times: the bytes alone would not reveal a file
// rewritten with the same content.
TEST_F(FirstStart, ASecondStartLeavesTheFilesAsTheyAre) {
  const fs::path folder = root_ / "work";
  PrepareWorkingFolder(folder, false);
  // The operator's own settings since the first start.
  const std::string edited = "[port] com3\r\n[baud] 4800\r\n";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // its time is read below.
  std::ofstream(folder / "param.ini", std::ios::binary) << edited;
  // Differs from the defaults in two rates, so a file laid down afresh would be noticed.
  VatRates own = {23, 13, 6.5, 0, 0};
  ASSERT_EQ(WriteVatRates(own, (folder / "vats.dat").string()), 0);
  const auto param_time = fs::last_write_time(folder / "param.ini");
  const auto vat_time = fs::last_write_time(folder / "vats.dat");
  const std::string vat_bytes = Bytes(folder / "vats.dat");
  std::this_thread::sleep_for(20ms);  // a rewrite would show in the times

  // Asks for automatic start, unlike the first call: even a changed request must not touch an
  // existing param.ini.
  const Prepared again = PrepareWorkingFolder(folder, true);
  EXPECT_FALSE(again.folder);
  EXPECT_FALSE(again.parameters);
  EXPECT_FALSE(again.vat_rates);
  EXPECT_EQ(Bytes(folder / "param.ini"), edited);
  EXPECT_EQ(Bytes(folder / "vats.dat"), vat_bytes);
  EXPECT_EQ(fs::last_write_time(folder / "param.ini"), param_time);
  EXPECT_EQ(fs::last_write_time(folder / "vats.dat"), vat_time);
}

// Each file is decided on by itself. The folder was there already and is reported as not created,
// yet the missing jobs folder inside it is still made.
TEST_F(FirstStart, OnlyTheMissingFileIsWritten) {
  const fs::path folder = root_ / "work";
  fs::create_directories(folder);
  std::ofstream(folder / "param.ini", std::ios::binary) << "[port] com2\r\n";
  const Prepared prepared = PrepareWorkingFolder(folder, false);
  EXPECT_FALSE(prepared.folder);
  EXPECT_FALSE(prepared.parameters);
  EXPECT_TRUE(prepared.vat_rates);
  EXPECT_EQ(Bytes(folder / "param.ini"), "[port] com2\r\n");
  EXPECT_TRUE(fs::is_directory(folder / "jobs"));
}

// A regular file stands where a parent folder would be needed, so no folder can be created below
// it. Any standard exception will do; the type is not fixed.
TEST_F(FirstStart, AFolderThatCannotBeMadeIsAFailure) {
  std::ofstream(root_ / "plain-file") << "x";
  EXPECT_THROW(PrepareWorkingFolder(root_ / "plain-file" / "work", false), std::exception);
}

TEST_F(FirstStart, ShippedDefaultsKeepTheJobFolderBesideTheFiles) {
  // The location is written as given here, without being made absolute, unlike in
  // PrepareWorkingFolder.
  WriteDefaultFiles(root_ / "defaults", "jobs/");
  const Parameters p =
      ReadParameters(ParamReader::Dialog, (root_ / "defaults" / "param.ini").string()).params;
  EXPECT_EQ(p.location, "jobs/");
  EXPECT_EQ(p.Port, "com1");
  EXPECT_EQ(p.multi, "true");
  VatRates rates{};
  ASSERT_EQ(ReadVatRates(rates, (root_ / "defaults" / "vats.dat").string()), 0);
  EXPECT_EQ(rates, kDefaultVatRates);
}

struct LocationCase {
  const char* name;
  std::string folder;  // below the test's folder, UTF-8
  bool absolute;       // else the relative "jobs/"
};

class JobLocation : public ::testing::TestWithParam<LocationCase> {};

// The folders need not exist: only the text of the path decides. The location comes back in
// Windows-1253, so it is turned into UTF-8 before it is compared with the path.
TEST_P(JobLocation, IsTheAbsoluteJobFolderWhenParamIniCanHoldIt) {
  const fs::path folder = fs::path("/home") / GetParam().folder;
  const std::string location = JobFolderLocation(folder);
  if (GetParam().absolute) {
    EXPECT_EQ(Cp1253ToUtf8(location), (folder / "jobs").string() + "/");
  } else {
    // The fallback is relative to the working folder, and plain ASCII, so it needs no conversion.
    EXPECT_EQ(location, "jobs/");
  }
}

// The limit is the key's 99 columns. The first case gives 45 characters with "/home/" and "/jobs/"
// around it; the 120 letters of the last give 132 and fall back to "jobs/". The third is short
// enough, but its character has no Windows-1253 byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobLocation,
    ::testing::Values(LocationCase{"Ascii", "shop/.local/share/ermolux/ermolux", true},
                      // Greek letters are Windows-1253 bytes in param.ini.
                      LocationCase{"Greek", "καφέ/ermolux", true},
                      LocationCase{"OutsideTheCodePage", "店/ermolux", false},
                      LocationCase{"LongerThanTheKey", std::string(120, 'a'), false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::launch
