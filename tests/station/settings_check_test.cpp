// --check-settings on real folders: a good working folder whose port is a
// pseudo-terminal, and each kind of broken file, folder or port beside it;
// the port is opened and closed again with nothing written to it.
#include "station/settings_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "settings/vat_file.h"
#include "support/loopback_terminal.h"
#include "support/test_folder.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;

// Binary mode and a std::string keep the bytes exact, embedded NULs included. An existing file is
// replaced, and the temporary stream closes at the end of the statement, so a check run next reads
// the whole content.
void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A working folder as the station wants it: print-manager mode on `port`,
// automatic start on, its job folder "jobs/" (relative to the working
// folder), the VAT rates, no HTTP intake.
struct Folder {
  Folder(fs::path folder, std::string device) : dir(std::move(folder)), port(std::move(device)) {}

  fs::path dir;
  std::string port;
  // Text, not a number, so that a case can put a word such as "fast" into param.ini.
  std::string baud = "9600";

  // The ASSERT inside returns from Lay() alone; the calling test records the failure but runs on.
  void Lay() const {
    fs::create_directories(dir / "jobs");
    WriteParam();
    // The five rates take 40 bytes, eight for each. VatFileShort later cuts the file to 20: 16
    // bytes hold categories 1 and 2, the other 4 are half of category 3, so categories 3 to 5
    // count as 0.
    ASSERT_EQ(WriteVatRates(VatRates{24, 13, 6, 0, 0}, (dir / "vats.dat").string()), 0);
  }
  // Replaces the file from the current `port` and `baud`. Lay() has already written it when a case
  // is spoiled, so a case that changes either field has to call this again or the check still sees
  // the old values.
  void WriteParam() const {
    Write(dir / "param.ini",
          "[port] " + port + "\r\n[baud] " + baud +
              "\r\n[file] print\r\n[ecrt] vorav\r\n[multi type] true\r\n[AutoStar]=yes\r\n"
              "[location] jobs/\r\n");
  }
};

// One problem the check must report. The subject is compared whole, `text` may stand anywhere in
// the finding's text, and a `shown` of nullptr demands that the finding's Greek message be empty.
struct Expected {
  FindingLevel level;
  const char* subject;
  const char* text;   // a part of the finding's text
  const char* shown;  // what the Greek message begins with; nullptr: no message
};

struct CheckCase {
  const char* name;
  std::function<void(Folder&)> spoil;  // what is wrong with the good folder; after Lay()
  // In the order in which CheckSettings() reports them, since the test compares by position; empty
  // for a usable folder.
  std::vector<Expected> problems;
  // Last and defaulted, so a row that leaves it out passes nullptr as the override.
  const char* http = nullptr;  // $ERMOLUX_HTTP
};

class SettingsCheck : public ::testing::TestWithParam<CheckCase> {};

// Lays a good folder, spoils it in one row's way, then compares the problems found, the report's
// status and what the terminal received.
TEST_P(SettingsCheck, SaysWhatIsWrongAndNothingReachesThePort) {
  // Must outlive the check: its path is the port written into param.ini.
  LoopbackTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  Folder folder{ermolux::testing::FreshTestFolder("settings_check"), terminal.path()};
  folder.Lay();
  GetParam().spoil(folder);

  SettingsCheckInput input;
  input.folder = folder.dir.string();
  // The row's value goes in through the input, so the test leaves the process environment as it
  // is.
  input.http_override = GetParam().http;
  const std::vector<SettingsFinding> findings = CheckSettings(input);

  // Pointers into `findings`, which stays unchanged to the end of the test. Fine and note findings
  // are left out, so their number and wording may change without breaking a row.
  std::vector<const SettingsFinding*> problems;
  for (const SettingsFinding& finding : findings)
    if (finding.level == FindingLevel::kProblem) problems.push_back(&finding);
  // Has to stop the test on a mismatch, because the loop below indexes both lists with the same i.
  // The lambda runs on failure alone and prints the full report.
  ASSERT_EQ(problems.size(), GetParam().problems.size()) << [&] {
    std::ostringstream all;
    ReportSettingsCheck(findings, folder.dir.string(), all);
    return all.str();
  }();
  for (std::size_t i = 0; i < problems.size(); ++i) {
    const Expected& expected = GetParam().problems[i];
    EXPECT_EQ(problems[i]->subject, expected.subject);
    EXPECT_NE(problems[i]->text.find(expected.text), std::string::npos) << problems[i]->text;
    // An rfind() from position 0 can match at the very start and nowhere else, so this tests a
    // prefix; the port's name or the system's error may follow it.
    if (expected.shown == nullptr)
      EXPECT_EQ(problems[i]->shown, "") << problems[i]->text;
    else
      EXPECT_EQ(problems[i]->shown.rfind(expected.shown, 0), 0u) << problems[i]->shown;
  }

  std::ostringstream out;
  // The status is 1 for one problem or for several, and 0 when there is none.
  EXPECT_EQ(ReportSettingsCheck(findings, folder.dir.string(), out), problems.empty() ? 0 : 1)
      << out.str();
  // This tells most in the rows that leave the port on the terminal; where the row names another
  // port or removes param.ini, the terminal is not the port under check.
  EXPECT_EQ(terminal.Written(), "");
  fs::remove_all(folder.dir);
}

// Beginnings of the station's messages. The first is for a port that cannot be opened, the second
// for one that opens but refuses its settings.
const char* kPortFailed = "Πρόβλημα στην Θύρα :";
const char* kSetUpFailed = "Πρόβλημα στο Set-Up τής Θύρας :";
const char* kNoVatCategory = "Ανύπαρκτη κατηγορία ΦΠΑ";

// Each row's name becomes part of a test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Folders, SettingsCheck,
    ::testing::Values(
        CheckCase{"GoodFolder", [](Folder&) {}, {}},
        CheckCase{"GoodFolderWithTheIntakeOnLoopback",
                  [](Folder& f) { Write(f.dir / "http.ini", "listen = 127.0.0.1:8642\n"); },
                  {}},
        CheckCase{"ParamIniMissing",
                  [](Folder& f) { fs::remove(f.dir / "param.ini"); },
                  {{FindingLevel::kProblem, "param.ini", "cannot be used", "Λάθος : 53\r"}}},
        CheckCase{"ParamIniBinary",
                  [](Folder& f) {
                    // The literal is split because E is a hex digit and would be read as part of
                    // \x7f. The explicit length 10 keeps the three closing NULs, where a plain C
                    // string would end after 7 bytes. The file can be read but has no [port] line,
                    // hence error 75 and not the 53 of a missing file.
                    Write(f.dir / "param.ini", std::string("\x7f"
                                                           "ELF\x02\x01\x01\0\0\0",
                                                           10));
                  },
                  {{FindingLevel::kProblem, "param.ini", "the [port] line is missing", "Λάθος : 75\r"}}},
        CheckCase{"BaudRateUnknown",
                  [](Folder& f) {
                    f.baud = "fast";
                    f.WriteParam();
                  },
                  {{FindingLevel::kProblem, "port", "cannot be set to \"fast\" baud", kSetUpFailed}}},
        CheckCase{"PortMissing",
                  [](Folder& f) {
                    // A path inside the fresh folder, where nothing has created such a file, so
                    // the open fails the same way on any machine.
                    f.port = (f.dir / "ttyUSB7").string();
                    f.WriteParam();
                  },
                  {{FindingLevel::kProblem, "port", "cannot be opened: No such file or directory",
                    kPortFailed}}},
        CheckCase{"PortNamesNoDevice",
                  [](Folder& f) {
                    f.port = "lpt1";
                    f.WriteParam();
                  },
                  {{FindingLevel::kProblem, "port", "\"lpt1\" names no device", kPortFailed}}},
        CheckCase{"ConverterNotListening",
                  [](Folder& f) {
                    // Relies on nothing listening on port 1 of the loopback address.
                    f.port = "tcp://127.0.0.1:1";
                    f.WriteParam();
                  },
                  {{FindingLevel::kProblem, "port", "tcp://127.0.0.1:1 cannot be opened", kPortFailed}}},
        CheckCase{"JobFolderMissing",
                  [](Folder& f) { fs::remove(f.dir / "jobs"); },
                  {{FindingLevel::kProblem, "job folder", "([location]) does not exist", nullptr}}},
        CheckCase{"VatFileMissing",
                  [](Folder& f) { fs::remove(f.dir / "vats.dat"); },
                  {{FindingLevel::kProblem, "vats.dat", "missing", kNoVatCategory}}},
        CheckCase{"VatFileShort",
                  [](Folder& f) { fs::resize_file(f.dir / "vats.dat", 20); },
                  {{FindingLevel::kProblem, "vats.dat",
                    "holds 20 of its 40 bytes: categories 3 to 5 read as 0", kNoVatCategory}}},
        CheckCase{"VatRateNotAPercentage",
                  [](Folder& f) {
                    // Categories count from 1, so 130 is category 2 and the NaN category 4. NaN
                    // compares false with any bound, so a test for "below 0 or above 100" alone
                    // would let it through. The rate 0 in category 5 is accepted.
                    WriteVatRates(VatRates{24, 130, 6, std::numeric_limits<double>::quiet_NaN(), 0},
                                  (f.dir / "vats.dat").string());
                  },
                  {{FindingLevel::kProblem, "vats.dat", "category 2 (130) is not a percentage", nullptr},
                   {FindingLevel::kProblem, "vats.dat", "category 4 (nan) is not a percentage",
                    nullptr}}},
        CheckCase{"IntakeOnTheNetworkWithoutToken",
                  [](Folder& f) { Write(f.dir / "http.ini", "listen = 0.0.0.0:8642\n"); },
                  {{FindingLevel::kProblem, "http.ini", "needs a token", nullptr}}},
        CheckCase{"IntakeSettingUnknown",
                  [](Folder& f) { Write(f.dir / "http.ini", "listen = 127.0.0.1:8642\nport = 80\n"); },
                  {{FindingLevel::kProblem, "http.ini", "unknown setting port", nullptr}}},
        CheckCase{"IntakeFromTheEnvironmentWithoutToken",
                  [](Folder&) {},
                  {{FindingLevel::kProblem, "http.ini", "needs a token", nullptr}},
                  "0.0.0.0:8642"},
        CheckCase{"EverythingAtOnce",
                  [](Folder& f) {
                    // Removed in another order than the findings are expected in: job folder,
                    // port, VAT file. One problem must not keep the check from reaching the next.
                    fs::remove(f.dir / "vats.dat");
                    fs::remove(f.dir / "jobs");
                    f.port = (f.dir / "ttyUSB7").string();
                    f.WriteParam();
                  },
                  {{FindingLevel::kProblem, "job folder", "does not exist", nullptr},
                   {FindingLevel::kProblem, "port", "cannot be opened", kPortFailed},
                   {FindingLevel::kProblem, "vats.dat", "missing", kNoVatCategory}}}),
    [](const auto& row) { return std::string(row.param.name); });

// The station's own message beside the English one: the port box's text and
// the failure box of a settings file that cannot be read.
TEST(SettingsCheckMessages, AreTheStationsOwn) {
  const fs::path dir = ermolux::testing::FreshTestFolder("settings_check");
  Folder folder{dir, (dir / "ttyUSB7").string()};
  folder.Lay();
  SettingsCheckInput input;
  input.folder = dir.string();
  std::vector<SettingsFinding> findings = CheckSettings(input);
  auto port = std::find_if(findings.begin(), findings.end(),
                           [](const SettingsFinding& f) { return f.subject == "port"; });
  ASSERT_NE(port, findings.end());
  // Compared whole here, not by its beginning: the port follows the colon directly, spelled as in
  // param.ini.
  EXPECT_EQ(port->shown, kPortFailed + folder.port);

  fs::remove(dir / "param.ini");
  // The new result replaces the vector, so the iterator `port` is no longer valid from here on.
  findings = CheckSettings(input);
  ASSERT_FALSE(findings.empty());
  // The failure of param.ini has to be the first finding.
  EXPECT_EQ(findings[0].subject, "param.ini");
  EXPECT_EQ(findings[0].shown.rfind("Λάθος : 53\r", 0), 0u) << findings[0].shown;
  fs::remove_all(dir);
}

TEST(SettingsCheckPort, AHeldPortIsSaidToBeHeld) {
  LoopbackTerminal terminal;
  const fs::path dir = ermolux::testing::FreshTestFolder("settings_check");
  Folder folder{dir, terminal.path()};
  folder.Lay();
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
  const int holder = ::open(terminal.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file description, so the check's own open of the same path
  // conflicts with it even within one process. LOCK_NB makes a failure show at once instead of
  // hanging the test.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  SettingsCheckInput input;
  input.folder = dir.string();
  // Has to run before `holder` is closed, since closing it releases the lock.
  const std::vector<SettingsFinding> findings = CheckSettings(input);
  ::close(holder);
  auto port = std::find_if(findings.begin(), findings.end(),
                           [](const SettingsFinding& f) { return f.subject == "port"; });
  ASSERT_NE(port, findings.end());
  EXPECT_EQ(port->level, FindingLevel::kProblem);
  EXPECT_NE(port->text.find("another program holds it"), std::string::npos) << port->text;
  fs::remove_all(dir);
}

// Works on findings written by hand, so no settings or port are needed and the exact layout can be
// compared.
TEST(ReportSettingsCheck, OneLineAFindingAndASumUp) {
  const std::vector<SettingsFinding> findings = {
      {FindingLevel::kFine, "param.ini", "port com1, 9600 baud", ""},
      {FindingLevel::kNote, "http.ini", "no HTTP intake", ""},
      {FindingLevel::kProblem, "port", "com1 (/dev/ttyS0) cannot be opened: No such file or directory",
       "Πρόβλημα στην Θύρα :com1"},
      {FindingLevel::kProblem, "param.ini", "cannot be used",
       "Λάθος : 53\rparam.ini: No such file or directory"},
  };
  std::ostringstream out;
  EXPECT_EQ(ReportSettingsCheck(findings, "/", out), 1);
  // The level is padded so that subjects line up, and a Greek message gets a line of its own under
  // the subject when it is not empty. The carriage return within it is printed as " / ", which
  // keeps it on one line. The sum-up counts the two problems, not the four findings.
  EXPECT_EQ(out.str(),
            "Settings in /:\n"
            "  fine     param.ini: port com1, 9600 baud\n"
            "  note     http.ini: no HTTP intake\n"
            "  problem  port: com1 (/dev/ttyS0) cannot be opened: No such file or directory\n"
            "           the station shows: Πρόβλημα στην Θύρα :com1\n"
            "  problem  param.ini: cannot be used\n"
            "           the station shows: Λάθος : 53 / param.ini: No such file or directory\n"
            "2 problems: the station cannot work as these settings mean it to.\n");

  std::ostringstream fine;
  // A note does not make the settings unusable: one fine finding and one note still give 0.
  EXPECT_EQ(ReportSettingsCheck({findings[0], findings[1]}, "/", fine), 0);
  EXPECT_NE(fine.str().find("\nThe settings are usable.\n"), std::string::npos) << fine.str();
}

}  // namespace
}  // namespace ermolux
