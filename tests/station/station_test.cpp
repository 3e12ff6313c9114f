// The station's decisions — start-up, register search, start and stop,
// reports, shutdown, the command line and the unattended job — against a
// scripted in-memory register and a clock that moves only when the station
// waits, with recording doubles of the window and the event loop.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "common/state_texts.h"
#include "station/reports.h"
#include "scripted_station.h"

namespace ermolux::testing {
namespace {

using namespace std::chrono_literals;

// The status after the first, second and third failed attempt of a search with a window. Headless
// mode shows the number without the "/3", so these do not fit there.
const std::string kOffline1 = std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια 1/3";
const std::string kOffline2 = std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια 2/3";
const std::string kOffline3 = std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια 3/3";

// A SIGTERM that comes once `after` has passed on the station's clock: the
// search looks for it between its attempts.
void EndBySigtermAfter(std::chrono::milliseconds after, FakeClock& clock) {
  // The hook keeps a reference to the clock, so the clock must outlive it, and a copy of the
  // limit. It runs when the clock sleeps: code that never waits never sees the signal. Past the
  // limit each further sleep raises the request again, which does no harm to a search that is
  // already ending.
  clock.on_sleep = [&clock, after] {
    if (clock.Elapsed() >= after) RequestTermination(SIGTERM);
  };
}

// -------------------------------------------------------------- start-up

TEST_F(ScriptedStation, StartUpShowsTheSearchAndLeavesItToTimer2) {
  WriteParamIni();
  Station& s = Make(Options());
  // Start-up reads the settings, opens the port and arms timer2, then returns. The search itself
  // belongs to the first SearchTick, which this test does not call.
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
  // The port is opened here and not by the first tick, so a wrong port name shows up before any
  // search begins.
  EXPECT_TRUE(s.link().PortOpen());
  EXPECT_EQ(s.state().Port, "com1");
  EXPECT_EQ(s.state().Baud, "9600");
  EXPECT_EQ(s.state().AutoStar, 0);
  EXPECT_TRUE(Sent().empty()) << "start-up sends nothing";
}

// Rows hold the extra param.ini lines and the texts the window must show for them. The fields are
// filled by position, so their order matters to the table below.
struct ValueFieldCase {
  const char* name;
  std::vector<std::string> lines;
  const char* desctxt;
  const char* commentstxt;
  const char* currtxt;  // nullptr: the field keeps its earlier text
};

class ValueFields : public ScriptedStation, public ::testing::WithParamInterface<ValueFieldCase> {};

TEST_P(ValueFields, ShowTheSettings) {
  const ValueFieldCase& c = GetParam();
  // The lines shared by every row come first and the row's own are appended, so the "MissingKeys"
  // row with its empty list leaves out the description, comment and currency keys altogether.
  std::vector<std::string> lines = {"[port] com1", "[baud] 9600", "[file] print.*", "[ecrt] pos21",
                                    "[location] \\cl\\data\\"};
  lines.insert(lines.end(), c.lines.begin(), c.lines.end());
  WriteFile("param.ini", lines);
  Station& s = Make(Options());
  // A known text is put in before start-up, so a row can tell a field left alone from one that was
  // written with an empty text.
  window_.fields.currency = "earlier";
  s.StartUp();
  ASSERT_FALSE(s.ended());
  EXPECT_EQ(window_.fields.port, "com1");
  EXPECT_EQ(window_.fields.baud, "9600");
  // Two settings meet in one field: the file pattern "print.*", then " @Path : " and the location.
  EXPECT_EQ(window_.fields.file, "print.* @Path : \\cl\\data\\");
  EXPECT_EQ(window_.fields.ecr, "pos21");
  EXPECT_EQ(window_.fields.description, c.desctxt);
  EXPECT_EQ(window_.fields.comments, c.commentstxt);
  // A null expectation stands for the seeded text. For "[currency]=5" the field must therefore
  // still read "earlier".
  EXPECT_EQ(window_.fields.currency, c.currtxt ? c.currtxt : "earlier");
}

// Currency 0 and 1 give the same text, 2 gives another, and an unknown or missing value writes
// nothing. The defaults differ: without their keys, descriptions count as off but comments as on.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFields,
    ::testing::Values(
        ValueFieldCase{"DescriptionsAndComments",
                       {"[print_desc] true", "[comments] true", "[currency]=0"},
                       "Να Εκτυπώνεται",
                       "Nαι",
                       "Κύριο Νόμισμα"},
        ValueFieldCase{"NoDescriptionsNoComments",
                       {"[print_desc] false", "[comments] false", "[currency]=1"},
                       "Να ΜΗΝ Εκτυπώνεται",
                       "Οχι",
                       "Κύριο Νόμισμα"},
        ValueFieldCase{"MissingKeys", {}, "Να ΜΗΝ Εκτυπώνεται", "Nαι", nullptr},
        ValueFieldCase{
            "SecondaryCurrency", {"[currency]=2"}, "Να ΜΗΝ Εκτυπώνεται", "Nαι", "Δευτερεύων Νομισμα"},
        ValueFieldCase{
            "UnknownCurrencyKeepsTheField", {"[currency]=5"}, "Να ΜΗΝ Εκτυπώνεται", "Nαι", nullptr}),
    [](const ::testing::TestParamInfo<ValueFieldCase>& row) { return std::string(row.param.name); });

// The flag is a 16-bit number in which -1 means yes and 0 means no, so code that tests it against
// 1 would miss a yes.
struct AutoStarCase {
  const char* name;
  const char* line;
  std::int16_t expected;
};

class AutoStarLine : public ScriptedStation, public ::testing::WithParamInterface<AutoStarCase> {};

TEST_P(AutoStarLine, SetsTheFlagOnlyForYes) {
  WriteParamIni({GetParam().line});
  Station& s = Make(Options());
  s.StartUp();
  EXPECT_EQ(s.state().AutoStar, GetParam().expected);
}

// Key and value are both matched without regard to case, as the "UpperCase" row shows. The "Other"
// row has no such key at all and must give the same 0 as an explicit no.
INSTANTIATE_TEST_SUITE_P(Cases, AutoStarLine,
                         ::testing::Values(AutoStarCase{"Yes", "[AutoStar]=yes", -1},
                                           AutoStarCase{"UpperCase", "[AUTOSTAR]=YES", -1},
                                           AutoStarCase{"No", "[AutoStar]=no", 0},
                                           AutoStarCase{"Other", "# nothing", 0}),
                         [](const ::testing::TestParamInfo<AutoStarCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(ScriptedStation, MissingParamIniEndsTheProgramWithNumberAndDescription) {
  // No param.ini is written, so reading the settings is the step that fails, with number 53. That
  // happens before the port is opened and before anything is sent.
  Station& s = Make(Options());
  ::testing::internal::CaptureStderr();
  s.StartUp();
  ::testing::internal::GetCapturedStderr();
  // The message is checked in the recorded boxes. The captured stderr is dropped, the capture
  // being there to keep the test output quiet.
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedStation, PortThatCannotBeOpenedEndsTheProgramAndSendsNothing) {
  WriteParamIni();
  Station& s = Make(Options());
  // Set before start-up, because start-up is what opens the port. The settings are valid, so the
  // failure can come from the opening alone.
  Register().FailOpen(ENOENT);
  ::testing::internal::CaptureStderr();
  s.StartUp();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Μύνημα Ermolux: Πρόβλημα στην Θύρα :com1"), std::string::npos) << err;
  EXPECT_FALSE(s.timer2().IsActive());
  // One path in the record means the opening was tried once and not repeated.
  EXPECT_EQ(Register().OpenedPaths().size(), 1u);
  EXPECT_TRUE(Sent().empty());
}

// -------------------------------------------------------- register search

TEST_F(ScriptedStation, AnsweringRegisterMakesTheStationReady) {
  Station& s = MakeReady();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KXCL"});
  EXPECT_EQ(s.state().Timer2Tag, "1");
  EXPECT_EQ(view_.Status(), texts::kStatusReady);
  EXPECT_EQ(view_.title, texts::kTitleReady);
  EXPECT_TRUE(window_.Enabled(Control::StartButton));
  // Being enabled and being the default are recorded apart; a failed search must leave both off,
  // as the next test checks.
  EXPECT_TRUE(window_.start_default) << "the start button is the default, with the focus";
  EXPECT_FALSE(window_.Enabled(Control::StopButton));
  EXPECT_FALSE(s.timer2().IsActive());
  EXPECT_TRUE(window_.Enabled(Control::ReportsMenu));
  EXPECT_FALSE(s.timer1().IsActive());
}

TEST_F(ScriptedStation, AbsentRegisterThreeAttemptsThenTimer2OffForGood) {
  WriteParamIni();
  Station& s = Make(Options());
  // A silent register gives no answer at all, unlike one that refuses with an error number. Each
  // attempt therefore runs through its full set of writes before the box appears.
  SetSilent(true);
  s.StartUp();
  const std::string expected[] = {kOffline1, kOffline2, kOffline3};
  // The loop index starts at 0 and picks the expected status directly, so index 2 is the text
  // ending in "3/3". Every round must show its box, keep the controls off and leave the timer
  // running for the next.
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
  ClearCommands();
  // The register would answer from here on. If the fourth tick still searched, the station would
  // turn ready and a command would be recorded, so the checks below really prove that the tick
  // gave up.
  SetSilent(false);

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
  // The two ticks after the limit were counted too: three attempts and two idle ticks make 5.
  EXPECT_EQ(s.state().Timer2Tag, "5");
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(window_.Enabled(Control::StartButton));
}

// A headless service has nobody to start the search again: it never gives
// up, its pause doubles from one attempt to the next up to 30 s, and it says
// once that the register does not answer.
TEST_F(ScriptedStation, HeadlessTheSearchNeverGivesUpAndItsPauseGrows) {
  WriteParamIni();
  StationOptions options = Options();
  // This one option changes the search in three ways: no limit of three attempts, a growing pause
  // and a log line in place of repeated complaints.
  options.headless = true;
  Station& s = Make(options);
  SetSilent(true);
  s.StartUp();
  std::string log;
  std::vector<long long> pauses;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    ::testing::internal::CaptureStderr();
    s.SearchTick();
    // The log is gathered over all eight attempts, because the complaint must appear once in the
    // whole run and not once in each tick.
    log += ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.timer2().IsActive()) << "attempt " << attempt;
    // Read after the tick, so each entry is the pause before the next attempt. The first is
    // already 2000, twice the starting period of 1000.
    pauses.push_back(s.timer2().Interval().count());
  }
  // Doubling goes 2000, 4000, 8000, 16000. The next step would be 32000, which is above the limit,
  // so it becomes 30000 and stays there.
  EXPECT_EQ(pauses, (std::vector<long long>{2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000}));
  EXPECT_EQ(view_.Status(), std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια 8");
  std::size_t said = 0;
  // Each hit moves the start one character on, so the same place is not found twice, and the loop
  // ends when nothing more is found.
  for (std::size_t at = 0; (at = log.find("register not answering", at)) != std::string::npos; ++at)
    ++said;
  EXPECT_EQ(said, 1u) << log;

  // Switched on at last: found, and the pause is the search's period again.
  SetSilent(false);
  ::testing::internal::CaptureStderr();
  // The ninth tick of the same run. The attempts were counted on without a limit, so the log names
  // attempt 9.
  s.SearchTick();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("register found at attempt 9"), std::string::npos) << log;
  EXPECT_EQ(view_.Status(), texts::kStatusReady);
  // The long pause must not survive the success, or a later search would begin with 30 s between
  // its attempts.
  EXPECT_EQ(s.timer2().Interval().count(), 1000);
}

// A service started with --auto-start prints once the register answers,
// even where a desktop start kept "[AutoStar]=no" in param.ini.
TEST_F(ScriptedStation, AutoStartFromTheCommandOfAServiceOverridesParamIni) {
  WriteParamIni({"[AutoStar]=no"});
  StationOptions options = Options();
  options.headless = true;
  // The file says no and the option says yes, so polling can be active after the tick only if the
  // option wins.
  options.auto_start = true;
  Station& s = Make(options);
  s.StartUp();
  s.SearchTick();
  EXPECT_TRUE(s.timer1().IsActive());
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
}

TEST_F(ScriptedStation, RegisterAnsweringAtTheSecondAttemptWithAutoStarStartsPrinting) {
  WriteParamIni({"[AutoStar]=yes"});
  Station& s = Make(Options());
  // The register does answer, but with an error number. The search counts that as a failed attempt
  // just like silence, and the box shows the text belonging to error 6.
  SetError("KXCL", 6);
  s.StartUp();
  ::testing::internal::CaptureStderr();
  s.SearchTick();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  EXPECT_NE(err.find("Λάθος Χειρισμός !"), std::string::npos) << err;
  EXPECT_EQ(view_.Status(), kOffline1);

  ClearErrors();
  // With the error removed the second tick succeeds, and the same tick goes on to start printing
  // without any further call.
  s.SearchTick();
  EXPECT_EQ(s.state().Timer2Tag, "2");
  // Ready, then at once printing.
  ASSERT_GE(Statuses().size(), 2u);
  // The last status alone would hide the ready state, since printing replaces it at once. The last
  // but one shows that the station did pass through it.
  EXPECT_EQ(Statuses()[Statuses().size() - 2], texts::kStatusReady);
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
  EXPECT_EQ(view_.title, texts::kTitleWaiting);
  EXPECT_TRUE(s.timer1().IsActive());
  EXPECT_EQ(s.timer1().Interval().count(), 1000);
  EXPECT_FALSE(s.timer2().IsActive());
}

TEST_F(ScriptedStation, ATickThatFindsAnotherHandlerRunningDoesNothing) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  {
    // The scope marks a handler as running for as long as it lives, and the inner braces end it
    // before the checks. Ticks can arrive while a handler waits for the register, and they must
    // not start a second exchange in the middle of the first.
    HandlerScope running(s.state());
    s.SearchTick();
    s.PollingTick();
  }
  // An empty tag means that the skipped tick was not counted as an attempt either, so being busy
  // does not use up the three.
  EXPECT_TRUE(s.state().Timer2Tag.empty());
  EXPECT_TRUE(Sent().empty());
}

// --------------------------------------------------------- start and stop

TEST_F(ScriptedStation, StartCommandSwitchesToPrinting) {
  Station& s = MakeReady();
  // An interval that differs from the expected one, so the check for 1000 shows that starting sets
  // the period and does not just find it unchanged.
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

TEST_F(ScriptedStation, StopCommandReopensThePortAndEnablesTheMenus) {
  Station& s = MakeReady();
  s.StartPrinting();
  s.link().ClosePort();  // as the polling loop does at the end of every tick
  ASSERT_FALSE(s.link().PortOpen());
  // Stopping has to open the port again because the reports, whose menu it enables, send through
  // it. Without that, a report after a polling tick would meet a closed port.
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

TEST_F(ScriptedStation, PrintingTicksTakeAJobFromTheFolder) {
  WriteParamIni();
  // The job is in the folder before start-up, yet it must wait there: neither the search nor the
  // start takes it, the polling tick does.
  WriteFile("print.1", {" com Καλημέρα"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  ClearCommands();
  s.PollingTick();
  EXPECT_FALSE(std::filesystem::exists("print.1"));
  EXPECT_EQ(window_.counter, "1");
  EXPECT_FALSE(Sent().empty());
  EXPECT_FALSE(s.link().PortOpen()) << "the tick closes the port";
  EXPECT_FALSE(s.ended());
}

TEST_F(ScriptedStation, PrintingStateFailureWritesTheNumberAndTheErrorListLinesThenEnds) {
  WriteParamIni();
  // Two of the three lines belong to number 76, one written "E76" and one " 76". The line for 53
  // is there to be left out.
  WriteFile("error.lst", {"E76 Path not found", "E53 File not found", " 76 see the folder"});
  StationOptions options = Options();
  // The probe is called with the name of each step and throws at one of them only, so start-up and
  // search run as usual and the failure comes out of StartPrinting.
  options.fault_probe = [](const std::string& step) {
    if (step == kPrintingStateStep) throw Failure(76, "Path not found");
  };
  Station& s = Make(std::move(options));
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  // The number is drawn first, then the matching lines in the order of the file and with their
  // leading space kept.
  EXPECT_EQ(window_.drawn, (std::vector<std::string>{"76", "E76 Path not found", " 76 see the folder"}));
}

TEST_F(ScriptedStation, PrintingStateTriesAgainAfterPermissionAndAccessFailures) {
  WriteParamIni();
  int calls = 0;
  StationOptions options = Options();
  // The first call fails with 70, the second with 75 and the third passes. The counter is captured
  // by reference because the test reads it after the probe has been moved into the station.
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
  // Two failures and one success make 3. Fewer would mean a failure was not tried again, more that
  // the step was repeated after it had worked. Number 76 in the test before this one gets no
  // second try.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
}

// ---------------------------------------------------------------- reports

class Reports : public ScriptedStation, public ::testing::WithParamInterface<int> {};

TEST_P(Reports, SendTheirCommandAndShowTheirTexts) {
  // The parameter is an index into the report table, so command and waiting text are taken from
  // the entry itself. The literal values are checked separately in the ReportTable test.
  const ReportEntry& entry = ReportEntries()[static_cast<std::size_t>(GetParam())];
  Station& s = MakeReady();
  s.StopPrinting();  // stopped: the reports menu is enabled, the port open
  ClearCommands();
  // Cleared after the stop, whose own status would otherwise be the first in the list.
  view_.calls.clear();
  s.RunReport(entry);
  EXPECT_EQ(Sent(), std::vector<std::string>{entry.command});
  // Exactly two: the entry's waiting text before the command and the done text after it. No status
  // in between may reach the window.
  ASSERT_EQ(Statuses().size(), 2u);
  EXPECT_EQ(Statuses()[0], entry.waiting);
  EXPECT_EQ(Statuses()[1], texts::kStatusReportDone);
  EXPECT_EQ(view_.title, texts::kTitleReady);
  EXPECT_TRUE(window_.Enabled(Control::StartButton));
}

// The indexes must match the entries of the report table. A fifth report would need its index
// added here to be covered.
INSTANTIATE_TEST_SUITE_P(Entries, Reports, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::string(ReportEntries()[static_cast<std::size_t>(row.param)].name);
                         });

TEST(ReportTable, CommandsAndWaitingTexts) {
  const auto& entries = ReportEntries();
  // The commands are tied to positions, and other tests pick reports by index: 0 for "KX0T1" and 3
  // for "KX521T1". Reordering the table would change what those tests run.
  EXPECT_STREQ(entries[0].command, "KX0T1");
  EXPECT_STREQ(entries[1].command, "KX5T1");
  EXPECT_STREQ(entries[2].command, "KX021T1");
  EXPECT_STREQ(entries[3].command, "KX521T1");
  EXPECT_STREQ(entries[0].waiting, "Εκτέλεση Ισοζυγίου!!! Παρακαλώ περιμένετε για την ολοκλήρωση του");
  // Entry 0 has its own waiting text, and the other three share one, so they are compared apart.
  for (int i = 1; i < 4; ++i) {
    EXPECT_STREQ(entries[i].waiting, "Εκτέλεση Ισοζυγίου!!! Παρακαλώ περιμένετε για την ολοκληρωσή του");
  }
  EXPECT_STREQ(DailyZReport().name, "zrep021");
}

TEST_F(ScriptedStation, ReportRefusedByTheRegisterStillEndsWithTheDoneTexts) {
  Station& s = MakeReady();
  s.StopPrinting();
  // The error is tied to this one command, so the search and the stop before it work normally. The
  // box text for number 2 proves that the refusal did reach the user.
  SetError("KX521T1", 2);
  ::testing::internal::CaptureStderr();
  s.RunReport(ReportEntries()[3]);
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  EXPECT_NE(err.find("Τέλος Χαρτιού !"), std::string::npos) << err;
  // The done text says that the report step is over, not that the register accepted it; the
  // refusal shows in the box alone. The start button is enabled again, so the user can go on.
  EXPECT_EQ(view_.Status(), texts::kStatusReportDone);
  EXPECT_EQ(view_.title, texts::kTitleReady);
  EXPECT_TRUE(window_.Enabled(Control::StartButton));
}

TEST_F(ScriptedStation, DailyZRecordOfAJobRunsTheZReportSteps) {
  WriteParamIni();
  // This record makes the station run a report in the middle of a job, through the same steps as
  // the menu but with its own first status.
  WriteFile("print.1", {" MKZ"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  ClearCommands();
  view_.calls.clear();
  s.PollingTick();
  // The list is exact: the record turns into the report command alone, with no comment line or
  // closing rule around it.
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX021T1"});
  ASSERT_GE(Statuses().size(), 2u);
  EXPECT_EQ(Statuses()[0], texts::kStatusReport);
  EXPECT_EQ(Statuses()[1], texts::kStatusReportDone);
  // The tick ends with the waiting texts of print-manager mode.
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
}

// --------------------------------------------------------------- shutdown

TEST_F(ScriptedStation, ShutdownEntrySendsKX794STOnceClosesThePortAndEnds) {
  Station& s = MakeReady();
  s.StopPrinting();
  ClearCommands();
  s.ShutdownEntry();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX794ST"});
  EXPECT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(s.link().PortOpen());
  // Any number of calls but zero passes here; the exact count is checked where the main window
  // ends.
  EXPECT_FALSE(window_.closed_all == 0);
}

TEST_F(ScriptedStation, ShutdownEntryWithTheRegisterNeverFoundStillSendsAndEnds) {
  WriteParamIni();
  Station& s = Make(Options());
  SetSilent(true);
  s.StartUp();
  ::testing::internal::CaptureStderr();
  s.SearchTick();
  ::testing::internal::GetCapturedStderr();
  ClearCommands();
  // The register is still silent and a failed search lies behind. Shutdown writes its command
  // once, where the search writes four times, and ends with the normal status although no answer
  // came.
  s.ShutdownEntry();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX794ST"});
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
}

TEST_F(ScriptedStation, CloseBoxWritesNothingAndEnds) {
  Station& s = MakeReady();
  ClearCommands();
  // This way out differs from the shutdown entry by sending nothing to the register. Status and
  // port end up the same.
  s.MainWindowEnds();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(s.link().PortOpen());
}

TEST_F(ScriptedStation, EndOfTheMainWindowClosesTheOtherWindows) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  ASSERT_EQ(window_.closed_all, 0);
  s.MainWindowEnds();
  EXPECT_EQ(window_.closed_all, 1);
  EXPECT_TRUE(s.ended());
  // Several ways out can follow one another, such as a window closing after the end has begun. The
  // second call must find the station ended and do nothing.
  s.MainWindowEnds();
  EXPECT_EQ(window_.closed_all, 1) << "the end runs once";
}

class Signals : public ScriptedStation, public ::testing::WithParamInterface<int> {};

TEST_P(Signals, EndAsTheCloseBoxDoes) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  ClearCommands();
  // Called directly with the number, with no signal raised in the test process, so the test covers
  // the station's reaction and not the delivery.
  s.EndBySignal(GetParam());
  ASSERT_TRUE(s.ended());
  // The shell's convention for a program ended by a signal: SIGTERM is 15 and gives 143, SIGINT is
  // 2 and gives 130.
  EXPECT_EQ(end_statuses_, std::vector<int>{128 + GetParam()});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(window_.closed_all, 1);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, Signals, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::string(row.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST_F(ScriptedStation, NoHandlerRunsAfterTheEnd) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  s.MainWindowEnds();
  ClearCommands();
  // Each of these would send a command in a running station, and the port is already closed. All
  // three have to look at the ended state first.
  s.SearchTick();
  s.RunReport(DailyZReport());
  s.ShutdownEntry();
  EXPECT_TRUE(Sent().empty());
  // ShutdownEntry would report a status of its own, so a single entry shows that the first end
  // stays the only one.
  EXPECT_EQ(end_statuses_.size(), 1u);
}

}  // namespace
}  // namespace ermolux::testing

namespace ermolux::testing {
namespace {

// ------------------------------------------------- command line, in-process

constexpr const char* kBacktickLine = "com1,9600,job.prn,0,vorav,0110000`";

TEST_F(ScriptedStation, StartCommandAfterABacktickCommandLineRunsTheBatchFileEachTime) {
  // The batch file is run by sh with its path as the only argument, each
  // time printing starts; the starter records the starts.
  std::ofstream("cop2erm.bat", std::ios::binary) << "echo ran >> ran.txt\n";
  programs_.pretend = true;
  Station& s = Make(Options(kBacktickLine));
  // Printing is started without a start-up before it: the command line given at construction is
  // enough for the batch file to run.
  s.StartPrinting();
  ASSERT_FALSE(s.ended());
  // A start without a command line sets 1000, so 3000 shows that this step was left out.
  EXPECT_EQ(s.timer1().Interval().count(), 3000) << "with a command line the period stays";
  s.StopPrinting();
  s.StartPrinting();
  // The expected argument is an absolute path, so the batch file is found whatever folder the
  // started shell works in.
  const std::string batch = (std::filesystem::current_path() / "cop2erm.bat").string();
  // Two starts of printing make two entries; the stop between them adds none.
  ASSERT_EQ(programs_.starts.size(), 2u);
  for (const SpawningStarter::Start& start : programs_.starts) {
    EXPECT_EQ(start.program, "sh");
    EXPECT_EQ(start.arguments, std::vector<std::string>{batch});
  }
  EXPECT_FALSE(s.ended());
}

TEST_F(ScriptedStation, StartCommandWithoutABacktickRunsNoBatchFile) {
  std::ofstream("cop2erm.bat", std::ios::binary) << "echo ran >> ran.txt\n";
  programs_.pretend = true;
  // The same line without its closing backtick. The batch file does exist, so its presence alone
  // must not be enough to run it.
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,0110000"));
  s.StartPrinting();
  EXPECT_TRUE(programs_.starts.empty());
  EXPECT_FALSE(s.ended());
}

TEST_F(ScriptedStation, MissingBatchFileEndsTheProgramWithNumberAndDescription) {
  const char* path = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string saved = path ? path : "";
  // With this search path "sh" cannot be found, and the batch file was not written either.
  // Pretending is left off here, so the start is really tried and fails with 53.
  setenv("PATH", "/nonexistent-folder", 1);
  Station& s = Make(Options(kBacktickLine));
  ::testing::internal::CaptureStderr();
  s.StartPrinting();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  // Put back before the first ASSERT, which leaves the function when it fails and would otherwise
  // hand the broken path to the tests that follow.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
}

TEST_F(ScriptedStation, BadCommandLineEndsAtOnceWithoutOpeningThePort) {
  // The last field has six digits where the accepted lines have seven, and that is enough to
  // refuse the whole line. The exit status is a separate one, so a caller can tell this from a job
  // that failed.
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,011000"));
  // Something must be drawn beforehand, or the check for an empty list would pass without any
  // clearing.
  window_.DrawLine("drawn");
  s.StartUp();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitBadCommandLine});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_TRUE(window_.drawn.empty()) << "exitprg clears the drawn text";
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptedStation, UnattendedJobPrintsDeletesAndEnds) {
  // The text is given as escaped bytes, so the file holds exactly these single bytes whatever the
  // encoding of this source.
  WriteFile("job.prn", {" com \xC3\xE5\xE9\xDC \xF3\xE1\xF2"});
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,0110000"));
  // With a command line the whole run happens inside StartUp: search, job, deletion and end. No
  // tick is called, and the station has ended when the call returns.
  s.StartUp();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "KXCL");
  EXPECT_EQ(sent[1].rfind("KXCO ", 0), 0u) << sent[1];
  EXPECT_FALSE(std::filesystem::exists("job.prn"));
  EXPECT_FALSE(s.link().PortOpen());
  // An unattended run never enters the waiting state of print-manager mode, so the status from the
  // successful search is still there at the end.
  EXPECT_EQ(view_.Status(), texts::kStatusReady);
  EXPECT_EQ(window_.counter, "0") << "the job counter stays";
  EXPECT_FALSE(std::filesystem::exists("receipt.txt"));
  EXPECT_FALSE(std::filesystem::exists("journal.txt"));
}

TEST_F(ScriptedStation, UnattendedJobThatFailsShowsTheFailureAndEndsWithOne) {
  Station& s = Make(Options("com1,9600,nothere.prn,0,vorav,0110000"));
  s.StartUp();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  ASSERT_EQ(view_.boxes.size(), 1u);
  // Only the start is compared, up to the carriage return after the number, as the description
  // behind it is free to vary.
  EXPECT_EQ(view_.boxes[0].text.rfind("Λάθος : 53\r", 0), 0u) << view_.boxes[0].text;
  EXPECT_EQ(view_.boxes[0].icon, BoxIcon::Error);
  // The register is searched for before the job file is read. The missing file is noticed only
  // after "KXCL" was answered, and nothing of a job has gone out by then.
  EXPECT_EQ(Sent(), std::vector<std::string>{"KXCL"});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_EQ(window_.closed_all, 1);
}

TEST_F(ScriptedStation, UnattendedSearchAsksARefusingRegisterOnlyOnceAnInterval) {
  StationOptions options = Options("com1,9600,job.prn,0,vorav,0110000");
  options.unattended_search_interval = 200ms;
  Station& s = Make(options);
  // A refusal comes back at once, so no time passes in waiting for an answer. The pause between
  // attempts is what moves the clock, and without it the search would spin.
  SetError("KXCL", 2);
  EndBySigtermAfter(1100ms, clock_);
  WriteFile("job.prn", {" com x"});
  ::testing::internal::CaptureStderr();
  s.StartUp();  // returns once the signal has ended the search
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  // About 1.1 s / 0.2 s attempts; a search without a pause makes thousands.
  const std::size_t attempts = Sent().size();
  // 1100 ms at 200 ms a pause gives between five and seven attempts. The bounds of 3 and 8 leave
  // room for small shifts in the timing and still catch a search that does not pause.
  EXPECT_GE(attempts, 3u) << err;
  EXPECT_LE(attempts, 8u) << err;
  EXPECT_TRUE(std::filesystem::exists("job.prn")) << "an unprinted job stays";
}

TEST_F(ScriptedStation, UnattendedSearchEndsOnSigterm) {
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,0110000"));
  SetSilent(true);
  // Here the register is silent, so the clock moves during the wait for an answer and the signal
  // has to be noticed in an ordinary search as well.
  EndBySigtermAfter(300ms, clock_);
  WriteFile("job.prn", {" com x"});
  ::testing::internal::CaptureStderr();
  s.StartUp();  // returns once the signal has ended the search
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ended());
  // SIGTERM is 15, so the status is 143, the same as when the signal reaches a station with a
  // window.
  EXPECT_EQ(end_statuses_, std::vector<int>{128 + SIGTERM});
  EXPECT_TRUE(std::filesystem::exists("job.prn")) << "an unprinted job stays";
  // No shutdown command and no part of the job may follow the search, so every command sent has to
  // be "KXCL".
  for (const std::string& command : Sent()) EXPECT_EQ(command, "KXCL");
}

}  // namespace
}  // namespace ermolux::testing

namespace ermolux::testing {
namespace {

// -------------------------------------------------------- single-job mode

std::vector<std::string> SingleJobIni() {
  // "[multi type] false" together with a plain file name in place of a pattern selects a station
  // that prints one job and ends, where print-manager mode goes on polling.
  return {"[port] com1",        "[baud] 9600",     "[file] job.prn", "[ecrt] vorav",
          "[multi type] false", "[comments] true", "[location] "};
}

TEST_F(ScriptedStation, SingleJobTickPrintsTheJobAndEnds) {
  WriteFile("param.ini", SingleJobIni());
  WriteFile("job.prn", {" com x"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  // The first tick does all of it: it prints the job, deletes the file, closes the port and ends.
  // In print-manager mode the same call returns to waiting.
  s.PollingTick();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(std::filesystem::exists("job.prn"));
  EXPECT_FALSE(s.link().PortOpen());
}

TEST_F(ScriptedStation, SingleJobFailureEndsWithNumberAndDescription) {
  WriteFile("param.ini", SingleJobIni());  // and no job.prn
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  ::testing::internal::CaptureStderr();
  // The missing job is noticed at the tick, not at start-up or when printing starts, so everything
  // before this call runs without an error. The tick then ends the program with number 53.
  s.PollingTick();
  ::testing::internal::GetCapturedStderr();
  const std::string err = BoxLines();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
}

TEST_F(ScriptedStation, UnreadableSettingsAtATickEndTheProgram) {
  Station& s = MakeReady();
  s.StartPrinting();
  // The settings were read well at start-up and are read again at every polling tick, so removing
  // the file now makes the next tick fail. The old values are not used in its place.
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

// A program that ends with its port still open leaves the register's line
// held; every way out gives the port back.
enum class EndWithPortOpen { SettingsUnreadableAtATick, PrintingStateFailure };

// The name becomes part of the test's name, so it may hold letters, digits and underscores only.
struct EndCase {
  const char* name;
  EndWithPortOpen way;
};

class EndingWithThePortOpen : public ScriptedStation, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndingWithThePortOpen, GivesThePortBack) {
  WriteParamIni();
  StationOptions options = Options();
  // The fault is set up for one of the two ways only. For the other the options stay plain, and
  // the failure is caused later by removing the settings file.
  if (GetParam().way == EndWithPortOpen::PrintingStateFailure) {
    options.fault_probe = [](const std::string& step) {
      if (step == kPrintingStateStep) throw Failure(76, "Path not found");
    };
  }
  Station& s = Make(std::move(options));
  s.StartUp();
  s.SearchTick();  // the search leaves the port open
  ASSERT_TRUE(s.link().PortOpen());
  // Both sides must agree that the port is open before the end, or the closed port checked below
  // would prove nothing.
  ASSERT_TRUE(Register().IsOpen());
  ::testing::internal::CaptureStderr();
  s.StartPrinting();
  // In the other case StartPrinting has already ended the station, so a tick is neither needed nor
  // made.
  if (GetParam().way == EndWithPortOpen::SettingsUnreadableAtATick) {
    std::filesystem::remove("param.ini");
    s.PollingTick();
  }
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_FALSE(s.link().PortOpen());
  // The register's own view is checked beside the link's, as the link could call itself closed
  // while the line is still held.
  EXPECT_FALSE(Register().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndingWithThePortOpen,
    ::testing::Values(EndCase{"SettingsUnreadableAtATick", EndWithPortOpen::SettingsUnreadableAtATick},
                      EndCase{"PrintingStateFailure", EndWithPortOpen::PrintingStateFailure}),
    [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::testing
