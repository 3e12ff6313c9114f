// The station's decisions — start-up, register search, start and stop,
// reports, shutdown, the command line and the unattended job — against a
// scripted register, with recording doubles of the window and the event loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/state_texts.h"
#include "station/reports.h"
#include "station_fixture.h"

namespace ermolux::testing {
namespace {

using namespace std::chrono_literals;

const std::string kOffline1 = std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια 1/3";
const std::string kOffline2 = std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια 2/3";
const std::string kOffline3 = std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια 3/3";


// A SIGTERM that the event loop delivers once `after` has passed: the
// station's search lets events through between its attempts.
void EndBySigtermAfter(Station& s, std::chrono::milliseconds after, BoxView& view) {
  const auto due = std::chrono::steady_clock::now() + after;
  view.on_events = [&s, due] {
    if (std::chrono::steady_clock::now() >= due) s.EndBySignal(SIGTERM);
  };
}

// Waits until the scripted register has seen `count` commands (a command that
// awaits no answer may still be on its way).
void WaitForCommands(const PtyRegister& reg, std::size_t count) {
  for (int i = 0; i < 200 && reg.Commands().size() < count; ++i) std::this_thread::sleep_for(5ms);
}

// -------------------------------------------------------------- start-up

TEST_F(StationFixture, StartUpShowsTheSearchAndLeavesItToTimer2) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
    ASSERT_FALSE(s.ended());
  EXPECT_EQ(view_.Status(), texts::kStatusSearching);
  EXPECT_EQ(view_.title, texts::kTitleSearching);
  EXPECT_TRUE(view_.visible);
  EXPECT_FALSE(window_.Enabled(Control::StartButton));
  EXPECT_FALSE(window_.Enabled(Control::StopButton));
  EXPECT_TRUE(s.timer2().IsActive());
  EXPECT_EQ(s.timer2().Interval().count(), 1000);
  EXPECT_FALSE(s.timer1().IsActive());
  EXPECT_TRUE(s.link().PortOpen());
  EXPECT_EQ(s.state().Port, "com1");
  EXPECT_EQ(s.state().Baud, "9600");
  EXPECT_EQ(s.state().AutoStar, 0);
  EXPECT_TRUE(Sent().empty()) << "start-up sends nothing";
}

struct ValueFieldCase {
  const char* name;
  std::vector<std::string> lines;
  const char* desctxt;
  const char* commentstxt;
  const char* currtxt;  // nullptr: the field keeps its earlier text
};

class ValueFields : public StationFixture, public ::testing::WithParamInterface<ValueFieldCase> {};

TEST_P(ValueFields, ShowTheSettings) {
  const ValueFieldCase& c = GetParam();
  std::vector<std::string> lines = {"[port] com1", "[baud] 9600", "[file] print.*",
                                    "[ecrt] pos21", "[location] \\cl\\data\\"};
  lines.insert(lines.end(), c.lines.begin(), c.lines.end());
  WriteFile("param.ini", lines);
  Station& s = Make(Options());
    window_.fields.currency = "earlier";
  s.StartUp();
  ASSERT_FALSE(s.ended());
  EXPECT_EQ(window_.fields.port, "com1");
  EXPECT_EQ(window_.fields.baud, "9600");
  EXPECT_EQ(window_.fields.file, "print.* @Path : \\cl\\data\\");
  EXPECT_EQ(window_.fields.ecr, "pos21");
  EXPECT_EQ(window_.fields.description, c.desctxt);
  EXPECT_EQ(window_.fields.comments, c.commentstxt);
  EXPECT_EQ(window_.fields.currency, c.currtxt ? c.currtxt : "earlier");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFields,
    ::testing::Values(
        ValueFieldCase{"DescriptionsAndComments",
                       {"[print_desc] true", "[comments] true", "[currency]=0"},
                       "Να Εκτυπώνεται", "Nαι", "Κύριο Νόμισμα"},
        ValueFieldCase{"NoDescriptionsNoComments",
                       {"[print_desc] false", "[comments] false", "[currency]=1"},
                       "Να ΜΗΝ Εκτυπώνεται", "Οχι", "Κύριο Νόμισμα"},
        ValueFieldCase{"MissingKeys", {}, "Να ΜΗΝ Εκτυπώνεται", "Nαι", nullptr},
        ValueFieldCase{"SecondaryCurrency", {"[currency]=2"}, "Να ΜΗΝ Εκτυπώνεται", "Nαι",
                       "Δευτερεύων Νομισμα"},
        ValueFieldCase{"UnknownCurrencyKeepsTheField", {"[currency]=5"}, "Να ΜΗΝ Εκτυπώνεται",
                       "Nαι", nullptr}),
    [](const ::testing::TestParamInfo<ValueFieldCase>& row) { return std::string(row.param.name); });

struct AutoStarCase {
  const char* name;
  const char* line;
  std::int16_t expected;
};

class AutoStarLine : public StationFixture, public ::testing::WithParamInterface<AutoStarCase> {};

TEST_P(AutoStarLine, SetsTheFlagOnlyForYes) {
  WriteParamIni({GetParam().line});
  Station& s = Make(Options());
  s.StartUp();
  EXPECT_EQ(s.state().AutoStar, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoStarLine,
    ::testing::Values(AutoStarCase{"Yes", "[AutoStar]=yes", -1},
                      AutoStarCase{"UpperCase", "[AUTOSTAR]=YES", -1},
                      AutoStarCase{"No", "[AutoStar]=no", 0},
                      AutoStarCase{"Other", "# nothing", 0}),
    [](const ::testing::TestParamInfo<AutoStarCase>& row) { return std::string(row.param.name); });

TEST_F(StationFixture, MissingParamIniEndsTheProgramWithNumberAndDescription) {
  Station& s = Make(Options());
  ::testing::internal::CaptureStderr();
  s.StartUp();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(StationFixture, PortThatCannotBeOpenedEndsTheProgramAndSendsNothing) {
  WriteParamIni();
  setenv("ERMOLUX_COM1", (dir_ / "no-such-port").c_str(), 1);
  Station& s = Make(Options());
  ::testing::internal::CaptureStderr();
  s.StartUp();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Μύνημα Ermolux: Πρόβλημα στην Θύρα :com1"), std::string::npos) << err;
  EXPECT_FALSE(s.timer2().IsActive());
  EXPECT_TRUE(Sent().empty());
}

// -------------------------------------------------------- register search

TEST_F(StationFixture, AnsweringRegisterMakesTheStationReady) {
  Station& s = MakeReady();
    EXPECT_EQ(Sent(), std::vector<std::string>{"KXCL"});
  EXPECT_EQ(s.state().Timer2Tag, "1");
  EXPECT_EQ(view_.Status(), texts::kStatusReady);
  EXPECT_EQ(view_.title, texts::kTitleReady);
  EXPECT_TRUE(window_.Enabled(Control::StartButton));
  EXPECT_TRUE(window_.start_default) << "the start button is the default, with the focus";
  EXPECT_FALSE(window_.Enabled(Control::StopButton));
  EXPECT_FALSE(s.timer2().IsActive());
  EXPECT_TRUE(window_.Enabled(Control::ReportsMenu));
  EXPECT_FALSE(s.timer1().IsActive());
}

TEST_F(StationFixture, AbsentRegisterThreeAttemptsThenTimer2OffForGood) {
  WriteParamIni();
  register_.SetSilent(true);
  Station& s = Make(Options());
  s.StartUp();
    const std::string expected[] = {kOffline1, kOffline2, kOffline3};
  for (int attempt = 0; attempt < 3; ++attempt) {
    ::testing::internal::CaptureStderr();
    s.SearchTick();
    ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
    EXPECT_NE(err.find("Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !"), std::string::npos) << err;
    EXPECT_EQ(view_.Status(), expected[attempt]);
    EXPECT_EQ(view_.title, texts::kTitleFailed);
    EXPECT_FALSE(window_.Enabled(Control::StartButton));
    EXPECT_FALSE(window_.start_default);
    EXPECT_FALSE(window_.Enabled(Control::ReportsMenu));
    EXPECT_TRUE(s.timer2().IsActive());
  }
  // Each attempt wrote "KXCL" four times.
  EXPECT_EQ(Sent().size(), 12u);
  register_.ClearCommands();
  register_.SetSilent(false);

  s.SearchTick();  // the fourth tick: Timer2 off, nothing else
  EXPECT_FALSE(s.timer2().IsActive());
  EXPECT_EQ(view_.Status(), kOffline3);
  EXPECT_EQ(view_.title, texts::kTitleFailed);
  EXPECT_TRUE(Sent().empty());

  // Switched on again (the parameters dialog closing): the counter is never
  // reset, so the next tick only switches it off again.
  s.timer2().Start();
  s.SearchTick();
  EXPECT_FALSE(s.timer2().IsActive());
  EXPECT_EQ(s.state().Timer2Tag, "5");
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(window_.Enabled(Control::StartButton));
}

TEST_F(StationFixture, RegisterAnsweringAtTheSecondAttemptWithAutoStarStartsPrinting) {
  WriteParamIni({"[AutoStar]=yes"});
  register_.SetError("KXCL", 6);
  Station& s = Make(Options());
  s.StartUp();
    ::testing::internal::CaptureStderr();
  s.SearchTick();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  EXPECT_NE(err.find("Λάθος Χειρισμός !"), std::string::npos) << err;
  EXPECT_EQ(view_.Status(), kOffline1);

  register_.ClearErrors();
  s.SearchTick();
  EXPECT_EQ(s.state().Timer2Tag, "2");
  // Ready, then at once printing.
  ASSERT_GE(Statuses().size(), 2u);
  EXPECT_EQ(Statuses()[Statuses().size() - 2], texts::kStatusReady);
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
  EXPECT_EQ(view_.title, texts::kTitleWaiting);
  EXPECT_TRUE(s.timer1().IsActive());
  EXPECT_EQ(s.timer1().Interval().count(), 1000);
  EXPECT_FALSE(s.timer2().IsActive());
}

TEST_F(StationFixture, ATickThatFindsAnotherHandlerRunningDoesNothing) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  {
    HandlerScope running(s.state());
    s.SearchTick();
    s.PollingTick();
  }
  EXPECT_TRUE(s.state().Timer2Tag.empty());
  EXPECT_TRUE(Sent().empty());
}

// --------------------------------------------------------- start and stop

TEST_F(StationFixture, StartCommandSwitchesToPrinting) {
  Station& s = MakeReady();
    s.timer1().SetInterval(7000ms);
  s.StartPrinting();
  EXPECT_TRUE(s.timer1().IsActive());
  EXPECT_EQ(s.timer1().Interval().count(), 1000);
  EXPECT_FALSE(window_.Enabled(Control::StartButton));
  EXPECT_TRUE(window_.Enabled(Control::StopButton));
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
  EXPECT_EQ(view_.title, texts::kTitleWaiting);
  EXPECT_FALSE(window_.Enabled(Control::ReportsMenu));
  EXPECT_FALSE(window_.Enabled(Control::SettingsMenu));
  EXPECT_FALSE(s.ended());
}

TEST_F(StationFixture, StopCommandReopensThePortAndEnablesTheMenus) {
  Station& s = MakeReady();
    s.StartPrinting();
  s.link().ClosePort();  // as the polling loop does at the end of every tick
  ASSERT_FALSE(s.link().PortOpen());
  s.StopPrinting();
  EXPECT_TRUE(s.link().PortOpen());
  EXPECT_FALSE(s.timer1().IsActive());
  EXPECT_TRUE(window_.Enabled(Control::StartButton));
  EXPECT_FALSE(window_.Enabled(Control::StopButton));
  EXPECT_EQ(view_.Status(), texts::kStatusStopped);
  EXPECT_EQ(view_.title, texts::kTitleStopped);
  EXPECT_TRUE(window_.Enabled(Control::ReportsMenu));
  EXPECT_TRUE(window_.Enabled(Control::SettingsMenu));
}

TEST_F(StationFixture, PrintingTicksTakeAJobFromTheFolder) {
  WriteParamIni();
  WriteFile("print.1", {" com Καλημέρα"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  register_.ClearCommands();
  s.PollingTick();
  EXPECT_FALSE(std::filesystem::exists("print.1"));
  EXPECT_EQ(window_.counter, "1");
  EXPECT_FALSE(Sent().empty());
  EXPECT_FALSE(s.link().PortOpen()) << "the tick closes the port";
  EXPECT_FALSE(s.ended());
}

TEST_F(StationFixture, PrintingStateFailureWritesTheNumberAndTheErrorListLinesThenEnds) {
  WriteParamIni();
  WriteFile("error.lst", {"E76 Path not found", "E53 File not found", " 76 see the folder"});
  StationOptions options = Options();
  options.fault_probe = [](const std::string& step) {
    if (step == kPrintingStateStep) throw Failure(76, "Path not found");
  };
  Station& s = Make(std::move(options));
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_EQ(window_.drawn,
            (std::vector<std::string>{"76", "E76 Path not found", " 76 see the folder"}));
}

TEST_F(StationFixture, PrintingStateTriesAgainAfterPermissionAndAccessFailures) {
  WriteParamIni();
  int calls = 0;
  StationOptions options = Options();
  options.fault_probe = [&calls](const std::string& step) {
    if (step != kPrintingStateStep) return;
    ++calls;
    if (calls == 1) throw Failure(70, "Permission denied");
    if (calls == 2) throw Failure(75, "Path/File access error");
  };
  Station& s = Make(std::move(options));
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  EXPECT_FALSE(s.ended());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
}

// ---------------------------------------------------------------- reports

class Reports : public StationFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Reports, SendTheirCommandAndShowTheirTexts) {
  const ReportEntry& entry = ReportEntries()[static_cast<std::size_t>(GetParam())];
  Station& s = MakeReady();
    s.StopPrinting();  // stopped: the reports menu is enabled, the port open
  register_.ClearCommands();
  view_.calls.clear();
  s.RunReport(entry);
  EXPECT_EQ(Sent(), std::vector<std::string>{entry.command});
  ASSERT_EQ(Statuses().size(), 2u);
  EXPECT_EQ(Statuses()[0], entry.waiting);
  EXPECT_EQ(Statuses()[1], texts::kStatusReportDone);
  EXPECT_EQ(view_.title, texts::kTitleReady);
  EXPECT_TRUE(window_.Enabled(Control::StartButton));
}

INSTANTIATE_TEST_SUITE_P(Entries, Reports, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::string(ReportEntries()[static_cast<std::size_t>(row.param)].name);
                         });

TEST(ReportTable, CommandsAndWaitingTexts) {
  const auto& entries = ReportEntries();
  EXPECT_STREQ(entries[0].command, "KX0T1");
  EXPECT_STREQ(entries[1].command, "KX5T1");
  EXPECT_STREQ(entries[2].command, "KX021T1");
  EXPECT_STREQ(entries[3].command, "KX521T1");
  EXPECT_STREQ(entries[0].waiting,
               "Εκτέλεση Ισοζυγίου!!! Παρακαλώ περιμένετε για την ολοκλήρωση του");
  for (int i = 1; i < 4; ++i) {
    EXPECT_STREQ(entries[i].waiting,
                 "Εκτέλεση Ισοζυγίου!!! Παρακαλώ περιμένετε για την ολοκληρωσή του");
  }
  EXPECT_STREQ(DailyZReport().name, "zrep021");
}

TEST_F(StationFixture, ReportRefusedByTheRegisterStillEndsWithTheDoneTexts) {
  Station& s = MakeReady();
  s.StopPrinting();
  register_.SetError("KX521T1", 2);
  ::testing::internal::CaptureStderr();
  s.RunReport(ReportEntries()[3]);
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  EXPECT_NE(err.find("Τέλος Χαρτιού !"), std::string::npos) << err;
  EXPECT_EQ(view_.Status(), texts::kStatusReportDone);
  EXPECT_EQ(view_.title, texts::kTitleReady);
  EXPECT_TRUE(window_.Enabled(Control::StartButton));
}

TEST_F(StationFixture, DailyZRecordOfAJobRunsTheZReportSteps) {
  WriteParamIni();
  WriteFile("print.1", {" MKZ"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  register_.ClearCommands();
  view_.calls.clear();
  s.PollingTick();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX021T1"});
  ASSERT_GE(Statuses().size(), 2u);
  EXPECT_EQ(Statuses()[0], texts::kStatusReport);
  EXPECT_EQ(Statuses()[1], texts::kStatusReportDone);
  // The tick ends with the waiting texts of print-manager mode.
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
}

// --------------------------------------------------------------- shutdown

TEST_F(StationFixture, ShutdownEntrySendsKX794STOnceClosesThePortAndEnds) {
  Station& s = MakeReady();
  s.StopPrinting();
  register_.ClearCommands();
  s.ShutdownEntry();
  WaitForCommands(register_, 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX794ST"});
  EXPECT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_FALSE(window_.closed_all == 0);
}

TEST_F(StationFixture, ShutdownEntryWithTheRegisterNeverFoundStillSendsAndEnds) {
  WriteParamIni();
  register_.SetSilent(true);
  Station& s = Make(Options());
  s.StartUp();
  ::testing::internal::CaptureStderr();
  s.SearchTick();
  ::testing::internal::GetCapturedStderr();
  register_.ClearCommands();
  s.ShutdownEntry();
  WaitForCommands(register_, 1);
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX794ST"});
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
}

TEST_F(StationFixture, CloseBoxWritesNothingAndEnds) {
  Station& s = MakeReady();
  register_.ClearCommands();
  s.MainWindowEnds();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(s.link().PortOpen());
}

TEST_F(StationFixture, EndOfTheMainWindowClosesTheOtherWindows) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  ASSERT_EQ(window_.closed_all, 0);
  s.MainWindowEnds();
  EXPECT_EQ(window_.closed_all, 1);
  EXPECT_TRUE(s.ended());
  s.MainWindowEnds();
  EXPECT_EQ(window_.closed_all, 1) << "the end runs once";
}

class Signals : public StationFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Signals, EndAsTheCloseBoxDoes) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  register_.ClearCommands();
  s.EndBySignal(GetParam());
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{128 + GetParam()});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(window_.closed_all, 1);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, Signals, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::string(row.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST_F(StationFixture, NoHandlerRunsAfterTheEnd) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  s.MainWindowEnds();
  register_.ClearCommands();
  s.SearchTick();
  s.RunReport(DailyZReport());
  s.ShutdownEntry();
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(end_statuses_.size(), 1u);
}

}  // namespace
}  // namespace ermolux::testing

namespace ermolux::testing {
namespace {

// ------------------------------------------------- command line, in-process

constexpr const char* kBacktickLine = "com1,9600,job.prn,0,vorav,0110000`";

TEST_F(StationFixture, StartCommandAfterABacktickCommandLineRunsTheBatchFileEachTime) {
  // The batch file (a shell script here) appends a line to a marker file
  // each time it runs.
  std::ofstream("cop2erm.bat", std::ios::binary) << "echo ran >> ran.txt\n";
  Station& s = Make(Options(kBacktickLine));
    s.StartPrinting();
  ASSERT_FALSE(s.ended());
  EXPECT_EQ(s.timer1().Interval().count(), 3000) << "with a command line the period stays";
  s.StopPrinting();
  s.StartPrinting();
  std::string ran;
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("ran.txt");
    std::stringstream content;
    content << in.rdbuf();
    ran = content.str();
    if (ran == "ran\nran\n") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ran, "ran\nran\n");
}

TEST_F(StationFixture, StartCommandWithoutABacktickRunsNoBatchFile) {
  std::ofstream("cop2erm.bat", std::ios::binary) << "echo ran >> ran.txt\n";
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,0110000"));
  s.StartPrinting();
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists("ran.txt"));
  EXPECT_FALSE(s.ended());
}

TEST_F(StationFixture, MissingBatchFileEndsTheProgramWithNumberAndDescription) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent-folder", 1);
  Station& s = Make(Options(kBacktickLine));
  ::testing::internal::CaptureStderr();
  s.StartPrinting();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
}

TEST_F(StationFixture, BadCommandLineEndsAtOnceWithoutOpeningThePort) {
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,011000"));
  window_.DrawLine("drawn");
  s.StartUp();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitBadCommandLine});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_TRUE(window_.drawn.empty()) << "exitprg clears the drawn text";
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(StationFixture, UnattendedJobPrintsDeletesAndEnds) {
  WriteFile("job.prn", {" com \xC3\xE5\xE9\xDC \xF3\xE1\xF2"});
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,0110000"));
  s.StartUp();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "KXCL");
  EXPECT_EQ(sent[1].rfind("KXCO ", 0), 0u) << sent[1];
  EXPECT_FALSE(std::filesystem::exists("job.prn"));
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_EQ(view_.Status(), texts::kStatusReady);
  EXPECT_EQ(window_.counter, "0") << "the job counter stays";
  EXPECT_FALSE(std::filesystem::exists("receipt.txt"));
  EXPECT_FALSE(std::filesystem::exists("journal.txt"));
}

TEST_F(StationFixture, UnattendedJobThatFailsShowsTheFailureAndEndsWithOne) {
  Station& s = Make(Options("com1,9600,nothere.prn,0,vorav,0110000"));
  s.StartUp();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].text.rfind("Λάθος : 53\r", 0), 0u) << view_.boxes[0].text;
  EXPECT_EQ(view_.boxes[0].icon, BoxIcon::Error);
  EXPECT_EQ(Sent(), std::vector<std::string>{"KXCL"});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_EQ(window_.closed_all, 1);
}

TEST_F(StationFixture, UnattendedSearchAsksARefusingRegisterOnlyOnceAnInterval) {
  register_.SetError("KXCL", 2);
  StationOptions options = Options("com1,9600,job.prn,0,vorav,0110000");
  options.unattended_search_interval = 200ms;
  Station& s = Make(options);
  EndBySigtermAfter(s, 1100ms, view_);
  WriteFile("job.prn", {" com x"});
  ::testing::internal::CaptureStderr();
  s.StartUp();  // returns once the signal has ended the search
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  // About 1.1 s / 0.2 s attempts; a search without a pause makes thousands.
  const std::size_t attempts = Sent().size();
  EXPECT_GE(attempts, 3u) << err;
  EXPECT_LE(attempts, 8u) << err;
  EXPECT_TRUE(std::filesystem::exists("job.prn")) << "an unprinted job stays";
}

TEST_F(StationFixture, UnattendedSearchEndsOnSigterm) {
  register_.SetSilent(true);
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,0110000"));
  EndBySigtermAfter(s, 300ms, view_);
  WriteFile("job.prn", {" com x"});
  ::testing::internal::CaptureStderr();
  s.StartUp();  // returns once the signal has ended the search
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{128 + SIGTERM});
  EXPECT_TRUE(std::filesystem::exists("job.prn")) << "an unprinted job stays";
  for (const std::string& command : Sent()) EXPECT_EQ(command, "KXCL");
}

}  // namespace
}  // namespace ermolux::testing

namespace ermolux::testing {
namespace {

// -------------------------------------------------------- single-job mode

std::vector<std::string> SingleJobIni() {
  return {"[port] com1", "[baud] 9600", "[file] job.prn", "[ecrt] vorav", "[multi type] false",
          "[comments] true", "[location] "};
}

TEST_F(StationFixture, SingleJobTickPrintsTheJobAndEnds) {
  WriteFile("param.ini", SingleJobIni());
  WriteFile("job.prn", {" com x"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  s.PollingTick();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(std::filesystem::exists("job.prn"));
  EXPECT_FALSE(s.link().PortOpen());
}

TEST_F(StationFixture, SingleJobFailureEndsWithNumberAndDescription) {
  WriteFile("param.ini", SingleJobIni());  // and no job.prn
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  ::testing::internal::CaptureStderr();
  s.PollingTick();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
}

TEST_F(StationFixture, UnreadableSettingsAtATickEndTheProgram) {
  Station& s = MakeReady();
  s.StartPrinting();
  std::filesystem::remove("param.ini");
  ::testing::internal::CaptureStderr();
  s.PollingTick();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
}

// ------------------------------------------- the port when the program ends

// Exclusive use (TIOCEXCL) belongs to the terminal, not to the descriptor:
// a program that ends with its port still open leaves the terminal closed to
// every later opening (but root's) as long as anyone else holds it, as the
// register simulator does. Every way out must give the port back.
bool TerminalIsExclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;  // busy for good measure
  int exclusive = 0;
  const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  return !asked || exclusive != 0;
}

enum class EndWithPortOpen { SettingsUnreadableAtATick, PrintingStateFailure };

struct EndCase {
  const char* name;
  EndWithPortOpen way;
};

class EndingWithThePortOpen : public StationFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndingWithThePortOpen, GivesThePortBack) {
  WriteParamIni();
  StationOptions options = Options();
  if (GetParam().way == EndWithPortOpen::PrintingStateFailure) {
    options.fault_probe = [](const std::string& step) {
      if (step == kPrintingStateStep) throw Failure(76, "Path not found");
    };
  }
  Station& s = Make(std::move(options));
  s.StartUp();
  s.SearchTick();  // the search leaves the port open
  ASSERT_TRUE(s.link().PortOpen());
  ASSERT_TRUE(TerminalIsExclusive(register_.path()));
  ::testing::internal::CaptureStderr();
  s.StartPrinting();
  if (GetParam().way == EndWithPortOpen::SettingsUnreadableAtATick) {
    std::filesystem::remove("param.ini");
    s.PollingTick();
  }
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_FALSE(TerminalIsExclusive(register_.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndingWithThePortOpen,
    ::testing::Values(EndCase{"SettingsUnreadableAtATick", EndWithPortOpen::SettingsUnreadableAtATick},
                      EndCase{"PrintingStateFailure", EndWithPortOpen::PrintingStateFailure}),
    [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::testing
