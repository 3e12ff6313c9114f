// The station's decisions on a scripted register: the core with recording
// doubles of the window and the event loop, its device link on an in-memory
// port and a clock that moves only when the link waits. No Qt and no
// pseudo-terminal: the search, start and stop, the reports and the shutdown.
#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/state_texts.h"
#include "common/termination.h"
#include "station/reports.h"
#include "scripted_station.h"

namespace ermolux::testing {
namespace {

using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

// Ticks are called by hand here, so timer2 serves as an on/off flag that the test reads between
// calls. Start-up must come first, as it is what switches timer2 on. One counter runs through all
// five ticks below, and switching the timer on again does not set it back.
TEST_F(ScriptedStation, TheSearchCountsItsAttemptsForTheWholeRunAndNeverResetsThem) {
  WriteParamIni();
  Station& s = Make(Options());
  SetSilent(true);
  s.StartUp();
  ASSERT_TRUE(s.timer2().IsActive());
  for (int attempt = 1; attempt <= 3; ++attempt) {
    s.SearchTick();
    // The status carries the attempt number on a second line, so the second tick must end with
    // "2/3". A fixed offline text would fail here.
    EXPECT_EQ(view_.Status(),
              std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια " + std::to_string(attempt) + "/3");
    EXPECT_EQ(view_.title, texts::kTitleFailed);
    EXPECT_FALSE(window_.Enabled(Control::StartButton));
    EXPECT_FALSE(window_.Enabled(Control::ReportsMenu));
    // Still on after the third attempt as well: the limit is noticed at the following tick, not at
    // the end of the last permitted attempt.
    EXPECT_TRUE(s.timer2().IsActive());
  }
  // Three attempts with four writes each make 12. The total must stay there through the two later
  // ticks, which touch nothing but the timer and the counter.
  EXPECT_EQ(Sent(), Commands(12, "KXCL")) << "four writes an attempt";
  EXPECT_EQ(view_.boxes.size(), 3u) << "one box an attempt";

  s.SearchTick();  // the fourth: off, nothing sent
  EXPECT_FALSE(s.timer2().IsActive());
  EXPECT_EQ(Sent().size(), 12u);
  s.timer2().Start();  // on again, as after the parameters dialog
  s.SearchTick();
  EXPECT_FALSE(s.timer2().IsActive());
  // The tag counts ticks, not searches: three attempts, the tick that switched the timer off and
  // the one after the restart make 5.
  EXPECT_EQ(s.state().Timer2Tag, "5");
  EXPECT_EQ(Sent().size(), 12u);
}

TEST_F(ScriptedStation, ARequestToEndCutsTheWaitForASilentRegisterShort) {
  WriteParamIni();
  Station& s = Make(Options());
  SetSilent(true);
  s.StartUp();
  // Raised before the tick, so the search meets it during its first wait for an answer. The
  // command has gone out once by then, and the remaining three writes are dropped.
  RequestTermination(SIGTERM);
  s.SearchTick();
  // Cleared before the checks, so the request does not stay pending for a later test in the same
  // process.
  ClearTerminationRequest();
  EXPECT_EQ(Sent(), Commands{"KXCL"}) << "written once, not four times";
  EXPECT_TRUE(view_.boxes.empty()) << "nothing shown while the program ends";
  EXPECT_LT(clock_.Elapsed(), 5000ms) << "no answer wait run out";
}

// What each handler leaves in the ready station: the commands sent, the
// texts, the enabled controls and the polling timer.
struct HandlerCase {
  const char* name;
  // A plain function pointer: the table's lambdas capture nothing and get the station as their
  // argument.
  void (*run)(Station&);
  // Lists what the handler itself sends, without the "KXCL" that the search wrote before it ran.
  Commands sent;
  const char* status;
  const char* title;
  bool start_enabled;
  bool stop_enabled;
  bool reports_enabled;
  bool settings_enabled;
  bool polling;
};

class Handlers : public ScriptedStation, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(Handlers, LeaveTheStationInTheirState) {
  const HandlerCase& c = GetParam();
  Station& s = MakeReady();
  ASSERT_EQ(Sent(), Commands{"KXCL"});
  c.run(s);
  // The record is not cleared after the search, so the expected list starts with its command. For
  // the "XReport" row it becomes "KXCL", "KX0T1", which also proves that the report adds no second
  // search.
  Commands expected = {"KXCL"};
  expected.insert(expected.end(), c.sent.begin(), c.sent.end());
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(view_.Status(), c.status);
  EXPECT_EQ(view_.title, c.title);
  EXPECT_EQ(window_.Enabled(Control::StartButton), c.start_enabled);
  EXPECT_EQ(window_.Enabled(Control::StopButton), c.stop_enabled);
  EXPECT_EQ(window_.Enabled(Control::ReportsMenu), c.reports_enabled);
  EXPECT_EQ(window_.Enabled(Control::SettingsMenu), c.settings_enabled);
  EXPECT_EQ(s.timer1().IsActive(), c.polling);
  EXPECT_FALSE(s.ended());
  EXPECT_TRUE(view_.boxes.empty());
}

// The five flags are positional: start, stop, reports, settings, polling. In each row start and
// stop are opposites, and polling goes with stop, so a new row that breaks this pattern describes
// a new kind of state.
INSTANTIATE_TEST_SUITE_P(
    Table, Handlers,
    ::testing::Values(HandlerCase{"Ready",
                                  [](Station&) {},
                                  {},
                                  texts::kStatusReady,
                                  texts::kTitleReady,
                                  true,
                                  false,
                                  true,
                                  true,
                                  false},
                      HandlerCase{"Start",
                                  [](Station& s) { s.StartPrinting(); },
                                  {},
                                  texts::kStatusWaiting,
                                  texts::kTitleWaiting,
                                  false,
                                  true,
                                  false,
                                  false,
                                  true},
                      HandlerCase{"StartThenStop",
                                  [](Station& s) {
                                    s.StartPrinting();
                                    s.StopPrinting();
                                  },
                                  {},
                                  texts::kStatusStopped,
                                  texts::kTitleStopped,
                                  true,
                                  false,
                                  true,
                                  true,
                                  false},
                      HandlerCase{"XReport",
                                  [](Station& s) { s.RunReport(ReportEntries()[0]); },
                                  {"KX0T1"},
                                  texts::kStatusReportDone,
                                  texts::kTitleReady,
                                  true,
                                  false,
                                  true,
                                  true,
                                  false},
                      HandlerCase{"ZReport",
                                  [](Station& s) { s.RunReport(ReportEntries()[3]); },
                                  {"KX521T1"},
                                  texts::kStatusReportDone,
                                  texts::kTitleReady,
                                  true,
                                  false,
                                  true,
                                  true,
                                  false}),
    [](const ::testing::TestParamInfo<HandlerCase>& row) { return std::string(row.param.name); });

TEST_F(ScriptedStation, ShutdownSendsKX794STClosesThePortAndEnds) {
  Station& s = MakeReady();
  s.ShutdownEntry();
  // Shutdown is asked for straight from the ready state, without a stop before it, so the search
  // command is still first in the record.
  EXPECT_EQ(Sent(), (Commands{"KXCL", "KX794ST"}));
  EXPECT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_EQ(window_.closed_all, 1);
}

TEST_F(ScriptedStation, APollingTickPrintsAJobCountsItAndClosesThePort) {
  Station& s = MakeReady();
  // The record begins with a space and ends in CR LF. It is written before printing starts, so the
  // single tick below finds it complete.
  std::ofstream("print.1", std::ios::binary) << " com x\r\n";
  s.StartPrinting();
  s.PollingTick();
  // One comment record gives two commands, its own text and the closing rule; with "KXCL" from the
  // search that makes three.
  ASSERT_EQ(Sent().size(), 3u) << "the search, then the job";
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test
  // that leaves the formatted text open.
  EXPECT_EQ(Sent()[1].rfind("KXCO ", 0), 0u) << Sent()[1];
  EXPECT_EQ(Sent()[2], "KXCO --------------------") << "the comments close with a rule";
  EXPECT_EQ(window_.counter, "1");
  EXPECT_FALSE(std::filesystem::exists("print.1"));
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
}

}  // namespace
}  // namespace ermolux::testing
