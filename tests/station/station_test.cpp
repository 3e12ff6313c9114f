// The station's window states, start-up, register search, start and stop,
// reports and shutdown, driven offscreen against a scripted register.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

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

std::string Title(const MainWindow& w) { return w.windowTitle().toStdString(); }

// Waits until the scripted register has seen `count` commands (a command that
// awaits no answer may still be on its way).
void WaitForCommands(const PtyRegister& reg, std::size_t count) {
  for (int i = 0; i < 200 && reg.Commands().size() < count; ++i) std::this_thread::sleep_for(5ms);
}

// ------------------------------------------------------------- the window

struct NamedControl {
  const char* name;
  const char* caption;
};

TEST_F(StationFixture, ControlsCarryTheirNamesAndCaptions) {
  MainWindow& w = Make(Options()).window();
  EXPECT_EQ(Title(w), "Ermolux");
  const NamedControl buttons[] = {{"Command1", "Έναρξη Εκτύπωσης"},
                                  {"Command2", "Διακοπή Εκτύπωσης"}};
  for (const NamedControl& c : buttons) {
    auto* button = w.findChild<QPushButton*>(c.name);
    ASSERT_NE(button, nullptr) << c.name;
    EXPECT_EQ(button->text().toStdString(), c.caption) << c.name;
  }
  const NamedControl labels[] = {{"Label1", " Αριθμός Αποδείξεων"},
                                 {"seriallbl", "Σειριακή Πόρτα :"},
                                 {"baudlbl", "Ταχύτητα         :"},
                                 {"filelbl", "Αρχείο              :"},
                                 {"ecrlbl", "Ταμειακή          :"},
                                 {"desclbl", "Περιγραφή       :"},
                                 {"commentslbl", "Σχόλια              :"},
                                 {"currlbl", "Εξόφληση         :"}};
  for (const NamedControl& c : labels) {
    auto* label = w.findChild<QLabel*>(c.name);
    ASSERT_NE(label, nullptr) << c.name;
    EXPECT_EQ(label->text().toStdString(), c.caption) << c.name;
  }
  for (const char* value : {"serialtxt", "baudtxt", "filetxt", "ecrtxt", "desctxt", "commentstxt",
                            "currtxt"}) {
    EXPECT_NE(w.findChild<QLabel*>(value), nullptr) << value;
  }
  auto* receipt = w.findChild<QLineEdit*>("receipt");
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(receipt->text().toStdString(), "0");
  EXPECT_NE(w.findChild<QProgressBar*>("Indicator"), nullptr);
  EXPECT_NE(w.findChild<QPlainTextEdit*>("comstattxt"), nullptr);
  auto* timer1 = w.findChild<QTimer*>("Timer1");
  auto* timer2 = w.findChild<QTimer*>("Timer2");
  ASSERT_NE(timer1, nullptr);
  ASSERT_NE(timer2, nullptr);
  EXPECT_EQ(timer1->interval(), 3000);
  EXPECT_FALSE(timer1->isActive());
  EXPECT_FALSE(timer2->isActive());
  EXPECT_TRUE(w.Timer2Tag.empty());
}

struct MenuEntry {
  const char* name;
  const char* caption;
  const char* shortcut;
  const char* parent;
};

TEST_F(StationFixture, MenusCarryTheirNamesCaptionsAndShortcuts) {
  MainWindow& w = Make(Options()).window();
  const MenuEntry entries[] = {
      {"param", "Παράμετροι", "Ctrl+P", "Settings"},
      {"help_text", "Ρυθμίσεις", "Ctrl+B", "help"},
      {"basic_programming", "Βασικός Προγρ. Ταμειακής", "", "help"},
      {"end", "Τερματισμός Ermolux", "Ctrl+E", "exit"},
      {"about", "Περί Ermolux", "Ctrl+A", "exit"},
      {"xrep0", "Iσοζ. Χ (Οικονομικό)", "", "xreports"},
      {"xrep5", "Iσοζ. Χ (Περιόδου)", "", "xreports"},
      {"zrep021", "Iσοζ. Z (Οικονομικό-Hμερήσιο)", "", "zreports"},
      {"zrep521", "Iσοζ. Z (Περιόδου)", "", "zreports"},
  };
  for (const MenuEntry& e : entries) {
    auto* action = w.findChild<QAction*>(e.name);
    ASSERT_NE(action, nullptr) << e.name;
    EXPECT_EQ(action->text().toStdString(), e.caption) << e.name;
    EXPECT_EQ(action->shortcut().toString().toStdString(), e.shortcut) << e.name;
    auto* parent = w.findChild<QMenu*>(e.parent);
    ASSERT_NE(parent, nullptr) << e.parent;
    EXPECT_TRUE(parent->actions().contains(action)) << e.name << " under " << e.parent;
  }
  // The menu bar's order and the submenus' captions.
  QList<QAction*> bar = w.menuBar()->actions();
  ASSERT_EQ(bar.size(), 3);
  EXPECT_EQ(bar[0]->text().toStdString(), "Επιλογές");
  EXPECT_EQ(bar[1]->text().toStdString(), "Έξοδος");
  EXPECT_EQ(bar[2]->text().toStdString(), "Ισοζύγια");
  EXPECT_EQ(w.findChild<QMenu*>("help")->title().toStdString(), "Bοήθεια");
  EXPECT_EQ(w.findChild<QMenu*>("xreports")->title().toStdString(), "Ισοζύγια 'X'");
  EXPECT_EQ(w.findChild<QMenu*>("zreports")->title().toStdString(), "Ισοζύγια 'Z'");
  auto* separator = w.findChild<QAction*>("s1");
  ASSERT_NE(separator, nullptr);
  EXPECT_TRUE(separator->isSeparator());
}

// -------------------------------------------------------------- start-up

TEST_F(StationFixture, StartUpShowsTheSearchAndLeavesItToTimer2) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  MainWindow& w = s.window();
  ASSERT_FALSE(s.ended());
  EXPECT_EQ(w.Status(), texts::kStatusSearching);
  EXPECT_EQ(Title(w), texts::kTitleSearching);
  EXPECT_EQ(w.comstattxt->toPlainText().toStdString(), "Εύρεση Ταμειακής!!! Πατήστε 793<ST> ");
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.Command1->isEnabled());
  EXPECT_FALSE(w.Command2->isEnabled());
  EXPECT_TRUE(w.Timer2->isActive());
  EXPECT_EQ(w.Timer2->interval(), 1000);
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_TRUE(s.link().PortOpen());
  EXPECT_EQ(w.Port, "com1");
  EXPECT_EQ(w.Baud, "9600");
  EXPECT_EQ(w.AutoStar, 0);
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
  MainWindow& w = s.window();
  w.currtxt->setText(QStringLiteral("earlier"));
  s.StartUp();
  ASSERT_FALSE(s.ended());
  EXPECT_EQ(w.serialtxt->text().toStdString(), "com1");
  EXPECT_EQ(w.baudtxt->text().toStdString(), "9600");
  EXPECT_EQ(w.filetxt->text().toStdString(), "print.* @Path : \\cl\\data\\");
  EXPECT_EQ(w.ecrtxt->text().toStdString(), "pos21");
  EXPECT_EQ(w.desctxt->text().toStdString(), c.desctxt);
  EXPECT_EQ(w.commentstxt->text().toStdString(), c.commentstxt);
  EXPECT_EQ(w.currtxt->text().toStdString(), c.currtxt ? c.currtxt : "earlier");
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
  EXPECT_EQ(s.window().AutoStar, GetParam().expected);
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
  const std::string err = ::testing::internal::GetCapturedStderr();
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
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Μύνημα Ermolux: Πρόβλημα στην Θύρα :com1"), std::string::npos) << err;
  EXPECT_FALSE(s.window().Timer2->isActive());
  EXPECT_TRUE(Sent().empty());
}

// -------------------------------------------------------- register search

TEST_F(StationFixture, AnsweringRegisterMakesTheStationReady) {
  Station& s = MakeReady();
  MainWindow& w = s.window();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KXCL"});
  EXPECT_EQ(w.Timer2Tag, "1");
  EXPECT_EQ(w.Status(), texts::kStatusReady);
  EXPECT_EQ(Title(w), texts::kTitleReady);
  EXPECT_TRUE(w.Command1->isEnabled());
  EXPECT_TRUE(w.Command1->isDefault());
  EXPECT_TRUE(w.Command1->hasFocus() || QApplication::focusWidget() == nullptr ||
              w.focusWidget() == w.Command1);
  EXPECT_FALSE(w.Command2->isEnabled());
  EXPECT_FALSE(w.Timer2->isActive());
  EXPECT_TRUE(w.reports->isEnabled());
  EXPECT_FALSE(w.Timer1->isActive());
}

TEST_F(StationFixture, AbsentRegisterThreeAttemptsThenTimer2OffForGood) {
  WriteParamIni();
  register_.SetSilent(true);
  Station& s = Make(Options());
  s.StartUp();
  MainWindow& w = s.window();
  const std::string expected[] = {kOffline1, kOffline2, kOffline3};
  for (int attempt = 0; attempt < 3; ++attempt) {
    ::testing::internal::CaptureStderr();
    s.SearchTick();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !"), std::string::npos) << err;
    EXPECT_EQ(w.Status(), expected[attempt]);
    EXPECT_EQ(w.comstattxt->toPlainText().toStdString(),
              std::string(texts::kStatusOffline) + "\nΠροσπάθεια " + std::to_string(attempt + 1) +
                  "/3");
    EXPECT_EQ(Title(w), texts::kTitleFailed);
    EXPECT_FALSE(w.Command1->isEnabled());
    EXPECT_FALSE(w.Command1->isDefault());
    EXPECT_FALSE(w.reports->isEnabled());
    EXPECT_TRUE(w.Timer2->isActive());
  }
  // Each attempt wrote "KXCL" four times.
  EXPECT_EQ(Sent().size(), 12u);
  register_.ClearCommands();
  register_.SetSilent(false);

  s.SearchTick();  // the fourth tick: Timer2 off, nothing else
  EXPECT_FALSE(w.Timer2->isActive());
  EXPECT_EQ(w.Status(), kOffline3);
  EXPECT_EQ(Title(w), texts::kTitleFailed);
  EXPECT_TRUE(Sent().empty());

  // Switched on again (the parameters dialog closing): the counter is never
  // reset, so the next tick only switches it off again.
  w.Timer2->start();
  s.SearchTick();
  EXPECT_FALSE(w.Timer2->isActive());
  EXPECT_EQ(w.Timer2Tag, "5");
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(w.Command1->isEnabled());
}

TEST_F(StationFixture, RegisterAnsweringAtTheSecondAttemptWithAutoStarStartsPrinting) {
  WriteParamIni({"[AutoStar]=yes"});
  register_.SetError("KXCL", 6);
  Station& s = Make(Options());
  s.StartUp();
  MainWindow& w = s.window();
  ::testing::internal::CaptureStderr();
  s.SearchTick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Λάθος Χειρισμός !"), std::string::npos) << err;
  EXPECT_EQ(w.Status(), kOffline1);

  register_.ClearErrors();
  s.SearchTick();
  EXPECT_EQ(w.Timer2Tag, "2");
  // Ready, then at once printing.
  ASSERT_GE(statuses_.size(), 2u);
  EXPECT_EQ(statuses_[statuses_.size() - 2], texts::kStatusReady);
  EXPECT_EQ(w.Status(), texts::kStatusWaiting);
  EXPECT_EQ(Title(w), texts::kTitleWaiting);
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_EQ(w.Timer1->interval(), 1000);
  EXPECT_FALSE(w.Timer2->isActive());
}

TEST_F(StationFixture, ATickThatFindsAnotherHandlerRunningDoesNothing) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  {
    HandlerScope running(s.window());
    s.SearchTick();
    s.PollingTick();
  }
  EXPECT_TRUE(s.window().Timer2Tag.empty());
  EXPECT_TRUE(Sent().empty());
}

// --------------------------------------------------------- start and stop

TEST_F(StationFixture, StartCommandSwitchesToPrinting) {
  Station& s = MakeReady();
  MainWindow& w = s.window();
  w.Timer1->setInterval(7000);
  w.Command1->click();
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_EQ(w.Timer1->interval(), 1000);
  EXPECT_FALSE(w.Command1->isEnabled());
  EXPECT_TRUE(w.Command2->isEnabled());
  EXPECT_EQ(w.Status(), texts::kStatusWaiting);
  EXPECT_EQ(Title(w), texts::kTitleWaiting);
  EXPECT_FALSE(w.reports->isEnabled());
  EXPECT_FALSE(w.Settings->isEnabled());
  EXPECT_FALSE(s.ended());
}

TEST_F(StationFixture, StopCommandReopensThePortAndEnablesTheMenus) {
  Station& s = MakeReady();
  MainWindow& w = s.window();
  w.Command1->click();
  s.link().ClosePort();  // as the polling loop does at the end of every tick
  ASSERT_FALSE(s.link().PortOpen());
  w.Command2->click();
  EXPECT_TRUE(s.link().PortOpen());
  EXPECT_FALSE(w.Timer1->isActive());
  EXPECT_TRUE(w.Command1->isEnabled());
  EXPECT_FALSE(w.Command2->isEnabled());
  EXPECT_EQ(w.Status(), texts::kStatusStopped);
  EXPECT_EQ(Title(w), texts::kTitleStopped);
  EXPECT_TRUE(w.reports->isEnabled());
  EXPECT_TRUE(w.Settings->isEnabled());
}

TEST_F(StationFixture, PrintingTicksTakeAJobFromTheFolder) {
  WriteParamIni();
  WriteFile("print.1", {" com Καλημέρα"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.window().Command1->click();
  register_.ClearCommands();
  s.PollingTick();
  EXPECT_FALSE(std::filesystem::exists("print.1"));
  EXPECT_EQ(s.window().receipt->text().toStdString(), "1");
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
  s.window().Command1->click();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_EQ(s.window().DrawnLines(),
            (QStringList{"76", "E76 Path not found", " 76 see the folder"}));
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
  s.window().Command1->click();
  EXPECT_FALSE(s.ended());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s.window().Status(), texts::kStatusWaiting);
}

// ---------------------------------------------------------------- reports

class Reports : public StationFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Reports, SendTheirCommandAndShowTheirTexts) {
  const ReportEntry& entry = ReportEntries()[static_cast<std::size_t>(GetParam())];
  Station& s = MakeReady();
  MainWindow& w = s.window();
  w.Command2->click();  // stopped: the reports menu is enabled, the port open
  register_.ClearCommands();
  statuses_.clear();
  w.findChild<QAction*>(entry.name)->trigger();
  EXPECT_EQ(Sent(), std::vector<std::string>{entry.command});
  ASSERT_EQ(statuses_.size(), 2u);
  EXPECT_EQ(statuses_[0], entry.waiting);
  EXPECT_EQ(statuses_[1], texts::kStatusReportDone);
  EXPECT_EQ(Title(w), texts::kTitleReady);
  EXPECT_TRUE(w.Command1->isEnabled());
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
  s.window().Command2->click();
  register_.SetError("KX521T1", 2);
  ::testing::internal::CaptureStderr();
  s.window().zrep521->trigger();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Τέλος Χαρτιού !"), std::string::npos) << err;
  EXPECT_EQ(s.window().Status(), texts::kStatusReportDone);
  EXPECT_EQ(Title(s.window()), texts::kTitleReady);
  EXPECT_TRUE(s.window().Command1->isEnabled());
}

TEST_F(StationFixture, DailyZRecordOfAJobRunsTheZReportSteps) {
  WriteParamIni();
  WriteFile("print.1", {" MKZ"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.window().Command1->click();
  register_.ClearCommands();
  statuses_.clear();
  s.PollingTick();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX021T1"});
  ASSERT_GE(statuses_.size(), 2u);
  EXPECT_EQ(statuses_[0], texts::kStatusReport);
  EXPECT_EQ(statuses_[1], texts::kStatusReportDone);
  // The tick ends with the waiting texts of print-manager mode.
  EXPECT_EQ(s.window().Status(), texts::kStatusWaiting);
}

// --------------------------------------------------------------- shutdown

TEST_F(StationFixture, ShutdownEntrySendsKX794STOnceClosesThePortAndEnds) {
  Station& s = MakeReady();
  s.window().Command2->click();
  register_.ClearCommands();
  s.window().end->trigger();
  WaitForCommands(register_, 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX794ST"});
  EXPECT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_FALSE(s.window().isVisible());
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
  s.window().end->trigger();
  WaitForCommands(register_, 1);
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX794ST"});
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
}

TEST_F(StationFixture, CloseBoxWritesNothingAndEnds) {
  Station& s = MakeReady();
  register_.ClearCommands();
  s.window().close();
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
  QWidget other;
  other.setWindowTitle(QStringLiteral("Σχετικα Ermolux"));
  other.show();
  ASSERT_TRUE(other.isVisible());
  s.window().close();
  EXPECT_FALSE(other.isVisible());
  EXPECT_TRUE(s.ended());
}

class Signals : public StationFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Signals, EndAsTheCloseBoxDoes) {
  WriteParamIni();
  Station& s = Make(Options());
  s.InstallSignalHandlers();
  s.StartUp();
  register_.ClearCommands();
  std::raise(GetParam());
  for (int i = 0; i < 50 && !s.ended(); ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{128 + GetParam()});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, Signals, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::string(row.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST_F(StationFixture, NoHandlerRunsAfterTheEnd) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  s.window().close();
  register_.ClearCommands();
  s.SearchTick();
  s.RunReport(DailyZReport());
  s.ShutdownEntry();
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(end_statuses_.size(), 1u);
}

// ------------------------------------------------------------- editions

class Editions : public StationFixture, public ::testing::WithParamInterface<Edition> {};

TEST_P(Editions, StartOffscreenWithTheMainWindowAndItsControls) {
  WriteParamIni();
  Station& s = Make(Options(), GetParam());
  s.StartUp();
  MainWindow& w = s.window();
  EXPECT_EQ(w.edition(), GetParam());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(Title(w), texts::kTitleSearching);
  EXPECT_NE(w.findChild<QPushButton*>("Command1"), nullptr);
  EXPECT_NE(w.findChild<QPushButton*>("Command2"), nullptr);
  EXPECT_NE(w.findChild<QPlainTextEdit*>("comstattxt"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, Editions,
                         ::testing::Values(Edition::General, Edition::Vanta, Edition::Vanta1),
                         [](const ::testing::TestParamInfo<Edition>& row) {
                           switch (row.param) {
                             case Edition::Vanta:
                               return std::string("Vanta");
                             case Edition::Vanta1:
                               return std::string("Vanta1");
                             default:
                               return std::string("General");
                           }
                         });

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
  MainWindow& w = s.window();
  s.StartPrinting();
  ASSERT_FALSE(s.ended());
  EXPECT_EQ(w.Timer1->interval(), 3000) << "with a command line the period stays";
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
  const std::string err = ::testing::internal::GetCapturedStderr();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
}

TEST_F(StationFixture, BadCommandLineEndsAtOnceWithoutOpeningThePort) {
  Station& s = Make(Options("com1,9600,job.prn,0,vorav,011000"));
  s.window().DrawLine(QStringLiteral("drawn"));
  s.StartUp();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitBadCommandLine});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_TRUE(s.window().DrawnLines().isEmpty()) << "exitprg clears the drawn text";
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
  EXPECT_EQ(s.window().Status(), texts::kStatusReady);
  EXPECT_EQ(s.window().receipt->text().toStdString(), "0") << "the job counter stays";
  EXPECT_FALSE(std::filesystem::exists("receipt.txt"));
  EXPECT_FALSE(std::filesystem::exists("journal.txt"));
}

TEST_F(StationFixture, UnattendedSearchAsksARefusingRegisterOnlyOnceAnInterval) {
  register_.SetError("KXCL", 2);
  StationOptions options = Options("com1,9600,job.prn,0,vorav,0110000");
  options.unattended_search_interval = 200ms;
  Station& s = Make(options);
  s.InstallSignalHandlers();
  WriteFile("job.prn", {" com x"});
  std::thread terminator([] {
    std::this_thread::sleep_for(1100ms);
    kill(getpid(), SIGTERM);
  });
  ::testing::internal::CaptureStderr();
  s.StartUp();  // returns once the signal has ended the search
  const std::string err = ::testing::internal::GetCapturedStderr();
  terminator.join();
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
  s.InstallSignalHandlers();
  WriteFile("job.prn", {" com x"});
  std::thread terminator([] {
    std::this_thread::sleep_for(300ms);
    kill(getpid(), SIGTERM);
  });
  ::testing::internal::CaptureStderr();
  s.StartUp();  // returns once the signal has ended the search
  ::testing::internal::GetCapturedStderr();
  terminator.join();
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
  s.window().Command1->click();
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
  s.window().Command1->click();
  ::testing::internal::CaptureStderr();
  s.PollingTick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
}

TEST_F(StationFixture, UnreadableSettingsAtATickEndTheProgram) {
  Station& s = MakeReady();
  s.window().Command1->click();
  std::filesystem::remove("param.ini");
  ::testing::internal::CaptureStderr();
  s.PollingTick();
  const std::string err = ::testing::internal::GetCapturedStderr();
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
  s.window().Command1->click();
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
