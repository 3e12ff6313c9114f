// The desktop's adapters of the station, offscreen: the main window's
// controls, menus and states as the station sets them, the connections of
// buttons, menus, the close box and signals, the parameters and about
// windows, repaints only of what changed, and the face without widgets.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "common/state_texts.h"
#include "common/termination.h"
#include "desktop/desktop_station.h"
#include "desktop/window_bridge.h"
#include "pty_register.h"
#include "support/test_folder.h"

namespace ermolux::testing {
namespace {

using namespace std::chrono_literals;

// Gives each test a fresh working directory and a simulated register behind com1. A test writes
// param.ini if it needs one, calls Make, then drives the station through S() and reads the window
// through W().
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder("ermolux_window");
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // The station finds the simulated register through this variable, so it must be set before
    // Make.
    setenv("ERMOLUX_COM1", register_.path().c_str(), 1);
    // The termination request outlives a single station. It is cleared before and after each test
    // so that a signal raised in one does not end the next.
    ClearTerminationRequest();
  }
  void TearDown() override {
    // The station goes first, while its folder and register still exist. It is also declared
    // before end_mutex_ and end_statuses_, which would be destroyed ahead of it if it were left to
    // the destructor, although end_program uses both.
    desktop_.reset();
    ClearTerminationRequest();
    // The working directory moves back before the folder it pointed to is removed.
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(dir_);
    unsetenv("ERMOLUX_COM1");
  }

  // Writes ten standard settings, then the extra lines after them, into the current folder. Binary
  // mode keeps the CR LF endings exactly as written. It has to run before StartUp, which reads the
  // file.
  static void WriteParamIni(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {"[port] com1",     "[baud] 9600",       "[file] print",
                                      "[ecrt] vorav",    "[multi type] true", "[print_desc] true",
                                      "[comments] true", "[currency]=1",      "[Defacto_]=no",
                                      "[location] "};
    lines.insert(lines.end(), extra.begin(), extra.end());
    std::ofstream out("param.ini", std::ios::binary);
    for (const std::string& line : lines) out << line << "\r\n";
  }

  // Builds the station under test, replacing an earlier one, and must come before W() or S(). By
  // default the station runs on the caller's thread, so a click or a call has had its effect when
  // it returns.
  DesktopStation& Make(Edition edition = Edition::General,
                       DesktopStation::Face face = DesktopStation::Face::Window,
                       DesktopStation::Threading threading = DesktopStation::Threading::kCallerThread) {
    StationOptions options;
    // Short waits keep the silent-register tests quick: four unanswered writes take about 4 x 200
    // = 800 ms.
    options.link_timings.answer_wait = 200ms;
    options.link_timings.read_total = 20ms;
    // The end of the program is recorded instead of ending the test process. The lock is there
    // because a station on its own thread may report its end from that thread.
    options.end_program = [this](int status) {
      std::lock_guard lock(end_mutex_);
      end_statuses_.push_back(status);
    };
    desktop_ = std::make_unique<DesktopStation>(edition, options, face, nullptr, threading);
    return *desktop_;
  }

  // Only for the window face: with the headless face window() is null.
  MainWindow& W() { return *desktop_->window(); }
  Station& S() { return desktop_->station(); }
  std::string Title() { return W().windowTitle().toStdString(); }

  PtyRegister register_;
  std::filesystem::path dir_;
  std::filesystem::path previous_dir_;
  std::unique_ptr<DesktopStation> desktop_;
  std::mutex end_mutex_;
  // Exit statuses in the order reported; comparing the whole vector also proves that the end was
  // reported exactly once.
  std::vector<int> end_statuses_;
};

// An object name and the caption expected on it, compared byte for byte, padding spaces included.
struct NamedControl {
  const char* name;
  const char* caption;
};

// Checks the window as constructed, before StartUp has read any settings.
TEST_F(WindowFixture, ControlsCarryTheirNamesAndCaptions) {
  Make();
  MainWindow& w = W();
  EXPECT_EQ(Title(), "Ermolux");
  const NamedControl buttons[] = {{"Command1", "Έναρξη Εκτύπωσης"}, {"Command2", "Διακοπή Εκτύπωσης"}};
  for (const NamedControl& c : buttons) {
    // The search is by type and name together, so a control of another type under the right name
    // also comes back null.
    auto* button = w.findChild<QPushButton*>(c.name);
    ASSERT_NE(button, nullptr) << c.name;
    EXPECT_EQ(button->text().toStdString(), c.caption) << c.name;
  }
  const NamedControl labels[] = {
      {"Label1", " Αριθμός Αποδείξεων"},        {"seriallbl", "Σειριακή Πόρτα :"},
      {"baudlbl", "Ταχύτητα         :"},        {"filelbl", "Αρχείο              :"},
      {"ecrlbl", "Ταμειακή          :"},        {"desclbl", "Περιγραφή       :"},
      {"commentslbl", "Σχόλια              :"}, {"currlbl", "Εξόφληση         :"}};
  for (const NamedControl& c : labels) {
    auto* label = w.findChild<QLabel*>(c.name);
    ASSERT_NE(label, nullptr) << c.name;
    EXPECT_EQ(label->text().toStdString(), c.caption) << c.name;
  }
  // Only the existence of the value labels is checked, since their texts come from the settings at
  // start-up.
  for (const char* value :
       {"serialtxt", "baudtxt", "filetxt", "ecrtxt", "desctxt", "commentstxt", "currtxt"}) {
    EXPECT_NE(w.findChild<QLabel*>(value), nullptr) << value;
  }
  auto* receipt = w.findChild<QLineEdit*>("receipt");
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(receipt->text().toStdString(), "0");
  EXPECT_NE(w.findChild<QProgressBar*>("Indicator"), nullptr);
  EXPECT_NE(w.findChild<QPlainTextEdit*>("comstattxt"), nullptr);
  // The station's two timers, before start-up.
  EXPECT_EQ(S().timer1().Interval(), 3000ms);
  EXPECT_FALSE(S().timer1().IsActive());
  EXPECT_FALSE(S().timer2().IsActive());
  EXPECT_TRUE(S().state().Timer2Tag.empty());
}

// One expected menu entry. The parent is the object name of the menu that holds it, and an empty
// shortcut means that the entry has none.
struct MenuEntry {
  const char* name;
  const char* caption;
  const char* shortcut;
  const char* parent;
};

// A message box's buttons carry the program's Greek labels: Qt's own
// translations hold none. The box is read, then closed, while it waits.
TEST_F(WindowFixture, MessageBoxButtonsAreInGreek) {
  Make();
  MainWindow& w = W();
  setenv("DISPLAY", ":99", 1);  // a window, not a line: the offscreen platform shows it
  unsetenv("ERMOLUX_HEADLESS");
  std::vector<std::string> labels;
  // Queued before ShowMessage, which blocks: the zero timer fires from the event loop that the
  // waiting box runs.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    for (QAbstractButton* button : box->buttons()) labels.push_back(button->text().toStdString());
    // Answers the box, so that ShowMessage returns to the test with Cancel.
    box->button(QMessageBox::Cancel)->click();
  });
  const BoxAnswer answer = w.ShowMessage("Συνέχεια;", "", BoxIcon::Exclamation, BoxButtons::YesNoCancel);
  unsetenv("DISPLAY");
  EXPECT_EQ(answer, BoxAnswer::Cancel);
  // Sorting makes the check independent of button order. In UTF-8 the first letters are CE 86 for
  // Ά, CE 8C for Ό and CE 9D for Ν, hence the expected sequence.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"Άκυρο", "Όχι", "Ναι"})) << "in byte order";
}

// The open-receipt question names each resolution on its own button; the
// button clicked is the answer, and Escape leaves the receipt for later.
TEST_F(WindowFixture, TheOpenReceiptQuestionNamesEachResolution) {
  Make();
  MainWindow& w = W();
  setenv("DISPLAY", ":99", 1);
  unsetenv("ERMOLUX_HEADLESS");
  // One showing of the question: the button set, the way it is answered, the answer and the labels
  // it must carry.
  struct Row {
    BoxButtons buttons;
    const char* click;  // a button's object name; empty: Escape
    BoxAnswer expected;
    std::vector<std::string> labels;
  };
  const std::vector<std::string> all = {"Αργότερα", "Ακυρώθηκε: τύπωσέ την ξανά",
                                        "Ολοκληρώθηκε με το χέρι", "Συνέχεια της εργασίας"};
  const std::vector<std::string> at_the_register = {"Αργότερα", "Ακυρώθηκε: τύπωσέ την ξανά",
                                                    "Ολοκληρώθηκε με το χέρι"};
  // The first five rows go through the full set, including Escape; the last one shows the set for
  // the register, which has no button to continue the job.
  const Row rows[] = {{BoxButtons::Resolutions, "continue", BoxAnswer::Continue, all},
                      {BoxButtons::Resolutions, "voided", BoxAnswer::Voided, all},
                      {BoxButtons::Resolutions, "settled", BoxAnswer::Settled, all},
                      {BoxButtons::Resolutions, "later", BoxAnswer::Cancel, all},
                      {BoxButtons::Resolutions, "", BoxAnswer::Cancel, all},
                      {BoxButtons::ResolutionsAtTheRegister, "voided", BoxAnswer::Voided,
                       at_the_register}};
  for (const Row& row : rows) {
    std::vector<std::string> labels;
    // The captured row and labels stay alive for the callback, because ShowMessage returns within
    // the same turn of the loop only after the box has been answered.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      for (QAbstractButton* button : box->buttons()) labels.push_back(button->text().toStdString());
      if (std::string(row.click).empty()) {
        // A real key event is sent, so the box's own handling of Escape is what gives the answer.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
      } else if (auto* button = box->findChild<QAbstractButton*>(QString::fromUtf8(row.click))) {
        button->click();
      } else {
        // Without a button of that name the box is still closed, or ShowMessage would go on
        // waiting.
        box->reject();
      }
    });
    const BoxAnswer answer =
        w.ShowMessage("Η απόδειξη έμεινε ανοιχτή", "", BoxIcon::Exclamation, row.buttons);
    std::vector<std::string> expected = row.labels;
    std::sort(labels.begin(), labels.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(answer, row.expected) << row.click;
    EXPECT_EQ(labels, expected) << row.click;
  }
  unsetenv("DISPLAY");
}

// Finds each entry by object name, then checks its caption, its shortcut and the menu it hangs
// under.
TEST_F(WindowFixture, MenusCarryTheirNamesCaptionsAndShortcuts) {
  Make();
  MainWindow& w = W();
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
    // The comparison is by bytes, so a Latin letter that merely looks like a Greek one counts as a
    // difference.
    EXPECT_EQ(action->text().toStdString(), e.caption) << e.name;
    // An action without a shortcut gives an empty string, which matches the empty column of the
    // table.
    EXPECT_EQ(action->shortcut().toString().toStdString(), e.shortcut) << e.name;
    auto* parent = w.findChild<QMenu*>(e.parent);
    ASSERT_NE(parent, nullptr) << e.parent;
    // actions() lists direct entries only; an entry sitting one submenu deeper would fail here.
    EXPECT_TRUE(parent->actions().contains(action)) << e.name << " under " << e.parent;
  }
  QList<QAction*> bar = w.menuBar()->actions();
  // Stops the test on a wrong count, since the lines below index the three titles.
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

// Follows one session through the window: start-up, register found, waiting for a job, stopped,
// and a report. Each stage starts from the state the one before it left.
TEST_F(WindowFixture, StatesShowInTheControlsAndTheButtonsRunTheHandlers) {
  WriteParamIni();
  Make();
  MainWindow& w = W();
  // Start-up shows the settings and announces the search but does not yet ask the register, so
  // both buttons are still off.
  S().StartUp();
  EXPECT_EQ(w.comstattxt->toPlainText().toStdString(), "Εύρεση Ταμειακής!!! Πατήστε 793<ST> ");
  EXPECT_EQ(Title(), texts::kTitleSearching);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.Command1->isEnabled());
  EXPECT_FALSE(w.Command2->isEnabled());
  EXPECT_EQ(w.serialtxt->text().toStdString(), "com1");
  EXPECT_EQ(w.desctxt->text().toStdString(), "Να Εκτυπώνεται");
  EXPECT_EQ(w.currtxt->text().toStdString(), "Κύριο Νόμισμα");

  // Makes one search attempt by hand instead of waiting for the timer; the simulated register
  // answers, and the station becomes ready.
  S().SearchTick();
  EXPECT_EQ(Title(), texts::kTitleReady);
  EXPECT_TRUE(w.Command1->isEnabled());
  EXPECT_TRUE(w.Command1->isDefault());
  EXPECT_TRUE(w.reports->isEnabled());

  // The click runs the station's handler before it returns, so timer1 and the controls can be
  // checked straight away.
  w.Command1->click();
  EXPECT_TRUE(S().timer1().IsActive());
  EXPECT_FALSE(w.Command1->isEnabled());
  EXPECT_TRUE(w.Command2->isEnabled());
  // Reports and settings are closed to the operator while the station waits for jobs, and open
  // again after the stop below.
  EXPECT_FALSE(w.reports->isEnabled());
  EXPECT_FALSE(w.Settings->isEnabled());
  EXPECT_EQ(Title(), texts::kTitleWaiting);

  w.Command2->click();
  EXPECT_FALSE(S().timer1().IsActive());
  EXPECT_TRUE(w.Command1->isEnabled());
  EXPECT_TRUE(w.reports->isEnabled());
  EXPECT_TRUE(w.Settings->isEnabled());
  EXPECT_EQ(w.comstattxt->toPlainText().toStdString(), texts::kStatusStopped);

  // Forgets the commands of the search, so that the next check sees only what the report entry
  // sends.
  register_.ClearCommands();
  w.zrep521->trigger();
  EXPECT_EQ(register_.Commands(), std::vector<std::string>{"KX521T1"});
  EXPECT_EQ(w.comstattxt->toPlainText().toStdString(), texts::kStatusReportDone);
}

// Uses a failed search attempt, whose status has two lines, to compare what the box displays with
// what the window reports back.
TEST_F(WindowFixture, TheStatusBoxShowsATwoLineTextOnTwoLines) {
  WriteParamIni();
  // Silent before the first attempt, so that the single SearchTick below fails and the status
  // counts it as 1/3.
  register_.SetSilent(true);
  Make();
  S().StartUp();
  ::testing::internal::CaptureStderr();
  S().SearchTick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !"), std::string::npos) << err;
  // The text box gives its line break back as a bare LF, while Status() returns the text as the
  // station set it, with CR LF.
  EXPECT_EQ(W().comstattxt->toPlainText().toStdString(),
            std::string(texts::kStatusOffline) + "\nΠροσπάθεια 1/3");
  EXPECT_EQ(W().Status(), std::string(texts::kStatusOffline) + "\r\nΠροσπάθεια 1/3");
}

TEST_F(WindowFixture, TheDrawnTextAndTheCounterShowOnTheWindow) {
  Make();
  W().DrawLine("76");
  W().DrawLine("E76 Path not found");
  // Lines add up in the order drawn; a second DrawLine does not replace the first.
  EXPECT_EQ(W().DrawnLines(), (QStringList{"76", "E76 Path not found"}));
  W().ClearDrawnText();
  EXPECT_TRUE(W().DrawnLines().isEmpty());
  W().SetCounter("12");
  EXPECT_EQ(W().receipt->text().toStdString(), "12");
}

// Reads the window's own count of repaints around each step. Setting a text it already has must
// not cost another paint.
TEST_F(WindowFixture, RepaintPaintsOnlyWhatHasChanged) {
  Make();
  W().show();
  W().Repaint();
  const int first = W().Repaints();
  EXPECT_LE(first, 1);
  W().Repaint();
  W().SetStatus(W().Status());
  W().SetTitle("Ermolux");
  W().SetTitle("Ermolux");
  // Read after the setters and before Repaint, so the one added below is the paint of that
  // Repaint, and two equal titles in a row cost one paint together.
  const int after_title = W().Repaints();
  W().Repaint();
  EXPECT_EQ(W().Repaints(), after_title + 1) << "a new title is painted";
  W().Repaint();
  W().SetStatus(W().Status());
  W().Repaint();
  EXPECT_EQ(W().Repaints(), after_title + 1) << "an unchanged window is not painted again";
  W().SetStatus("άλλο");
  W().Repaint();
  EXPECT_EQ(W().Repaints(), after_title + 2);
}

// Counts the paint events that reach a widget.
class PaintCounter : public QObject {
 public:
  // Installing the filter is all the connection there is: the widget is watched, not owned. Qt
  // drops the filter when the counter is destroyed.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // False passes the event on, so the widget still paints itself while being counted.
    return false;
  }
};

// Counts paints of the bar and of the status box separately, to show that a progress step does not
// redraw the rest.
TEST_F(WindowFixture, AStepOfTheProgressBarPaintsTheBarAlone) {
  Make();
  W().show();
  W().SetProgressMaximum(100);
  // The window is on the (offscreen) screen before anything is counted.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  W().Repaint();
  PaintCounter bar(W().Indicator);
  // A text edit draws its content on its viewport, so the paint events to count arrive there and
  // not at the edit itself.
  PaintCounter status(W().comstattxt->viewport());
  W().SetProgressValue(50);
  W().Repaint();
  // No events are processed between Repaint and this check, so the paint must have happened inside
  // the call.
  EXPECT_GT(bar.count, 0) << "the bar shows its new value at once";
  EXPECT_EQ(status.count, 0) << "the unchanged status is not painted";
  W().SetStatus("άλλο");
  W().Repaint();
  EXPECT_GT(status.count, 0) << "a new status is painted at once";
}

// Sends far more values than the bar has pixels and counts the changes that get through to it.
TEST_F(WindowFixture, ProgressMovesOnlyInStepsTheBarCanShow) {
  Make();
  W().show();
  int changes = 0;
  // The signal comes only when the bar's value really changes, so values held back by the window
  // are not counted.
  QObject::connect(W().Indicator, &QProgressBar::valueChanged, [&changes](int) { ++changes; });
  constexpr int kLines = 100000;
  W().SetProgressMaximum(kLines);
  for (int line = 1; line <= kLines; ++line) W().SetProgressValue(line);
  EXPECT_EQ(W().Indicator->value(), kLines) << "the end always shows";
  // The limit is about one change a pixel, with two to spare: a bar 200 pixels wide may change at
  // most 202 times in 100000 calls.
  EXPECT_LE(changes, W().Indicator->width() + 2);
  // Rules out a bar that stands still and jumps to the end.
  EXPECT_GT(changes, 1);
  W().SetProgressValue(0);
  EXPECT_EQ(W().Indicator->value(), 0) << "so does the start";
}

// Counts the calls carried to a widget's thread.
struct CarriedCalls : QObject {
  // Qt delivers a call queued from another thread as a MetaCall event to the receiving object, so
  // filtering the window counts how often its thread is woken.
  explicit CarriedCalls(QObject* target) { target->installEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    // Not consumed, so the carried call still runs.
    return false;
  }
};

// A job on a fast register: the station's thread shows each line (the bar's
// value, the printing status and title, a repaint). It never waits for Qt's
// thread, which runs nothing while the lines go by; Qt's thread is woken a
// few times a frame at most and paints the bar a few times, not once a step;
// and the window is left as the calls in turn would leave it: the last
// line's value set before the next job's maximum, then that job's value and
// the status after it. Calls that come while Qt's thread is idle show
// without another call after them.
TEST_F(WindowFixture, AJobsLinesReachTheWindowOnceAFrameAndLeaveItAsTheCallsWould) {
  Make();
  MainWindow& w = W();
  w.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  // The second argument runs whatever call it is handed; here it does so on the spot, as there is
  // no station behind the bridge.
  WindowBridge bridge(w, [](std::function<void()> call) { call(); });
  std::vector<int> values;  // the bar's values as the window takes them
  QObject::connect(w.Indicator, &QProgressBar::valueChanged,
                   [&values](int value) { values.push_back(value); });
  CarriedCalls carried(&w);
  PaintCounter bar(w.Indicator);
  constexpr int kLines = 20000;
  std::chrono::steady_clock::duration took{};
  // Plays the station: 20000 lines with four calls each, 80000 calls in all. Only these are timed;
  // the start of a second job follows them.
  std::thread station([&bridge, &took] {
    const auto start = std::chrono::steady_clock::now();
    bridge.SetProgressMaximum(kLines);
    for (int line = 1; line <= kLines; ++line) {
      bridge.SetProgressValue(line);
      bridge.SetStatus(texts::kStatusPrinting);
      bridge.SetTitle(texts::kTitlePrinting);
      bridge.Repaint();
    }
    took = std::chrono::steady_clock::now() - start;
    bridge.SetProgressMaximum(10);
    bridge.SetProgressValue(4);
    bridge.SetStatus("τέλος");
  });
  // Qt's thread handles no events until the join returns. A bridge that waited for it would hang
  // here.
  station.join();
  // Handles events until the condition holds or five seconds have passed. It reports nothing on a
  // timeout; the checks after it fail instead.
  auto run_until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  // This status was the station's last call, so once it shows, everything sent before it has been
  // applied.
  run_until([&w] { return w.Status() == "τέλος"; });
  EXPECT_EQ(w.Status(), "τέλος");
  EXPECT_EQ(Title(), texts::kTitlePrinting);
  EXPECT_EQ(w.Indicator->maximum(), 10);
  EXPECT_EQ(w.Indicator->value(), 4);
  // Guards the index below. The recorded values must end with 20000 and then 4.
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[values.size() - 2], kLines) << "the last line's value, before the next maximum";
  // The division drops the fraction and the one added counts the frame begun: 3.5 frames of work
  // give 4, which allows 8 carried calls.
  const auto frames = static_cast<int>(took / WindowBridge::kFrame) + 1;
  EXPECT_LE(carried.count, 2 * frames) << kLines << " lines in " << frames << " frames";
  EXPECT_LE(bar.count, 2 * frames + 4) << "the bar painted once a line's step";

  // Two values while Qt's thread is idle, nothing after them: the window
  // takes them by itself.
  std::thread more([&bridge] {
    bridge.SetProgressValue(3);
    bridge.SetProgressValue(7);
  });
  more.join();
  run_until([&w] { return w.Indicator->value() == 7; });
  EXPECT_EQ(w.Indicator->value(), 7);
}

// The search timer and the dialog exclude each other: opening stops timer2, closing starts it
// again.
TEST_F(WindowFixture, ParamEntryOpensTheDialogWithTimer2OffUntilItCloses) {
  WriteParamIni();
  Make();
  S().StartUp();
  ASSERT_TRUE(S().timer2().IsActive());
  W().param->trigger();
  QWidget* dialog = W().ParametersDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Παράμετροι Ermolux");
  EXPECT_FALSE(S().timer2().IsActive());
  W().param->trigger();
  EXPECT_EQ(W().ParametersDialog(), dialog) << "a second opening brings the same dialog forward";
  dialog->close();
  // Lets what follows from the close be handled before the timer is checked.
  QApplication::processEvents();
  EXPECT_TRUE(S().timer2().IsActive());
  EXPECT_FALSE(S().ended());
}

// Saving the settings ends the program with the normal status, which the fixture records.
TEST_F(WindowFixture, DialogSaveRunsAsAHandlerAndEndsTheProgram) {
  WriteParamIni();
  Make();
  S().StartUp();
  W().param->trigger();
  QWidget* dialog = W().ParametersDialog();
  ASSERT_NE(dialog, nullptr);
  auto* save = dialog->findChild<QPushButton*>(QStringLiteral("OK"));
  ASSERT_NE(save, nullptr);
  ::testing::internal::CaptureStderr();
  save->click();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  // The save has finished as a handler, leaving the station's mark for a running one cleared.
  EXPECT_FALSE(S().state().handler_running);
}

// Opens the dialog, the about window and an unrelated window, then checks that closing the main
// one takes them all along.
TEST_F(WindowFixture, ClosingTheMainWindowClosesTheOtherWindowsAndEnds) {
  WriteParamIni();
  Make();
  S().StartUp();
  W().param->trigger();
  W().about->trigger();
  QWidget* dialog = W().ParametersDialog();
  ASSERT_NE(dialog, nullptr);
  // The about window deletes itself once closed: watched through a QPointer.
  QPointer<QDialog> about = W().findChild<QDialog*>("frmAbout");
  ASSERT_FALSE(about.isNull());
  // Has no parent, so it can only be hidden by something that closes every top-level window, not
  // as a child of the main one.
  QWidget other;
  other.show();
  // From here on, a command in the list could only come from the closing.
  register_.ClearCommands();
  W().close();
  QApplication::processEvents();
  EXPECT_TRUE(S().ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(other.isVisible());
  // Either outcome is right: already deleted, or closed and awaiting deletion. Testing the pointer
  // first avoids a call through null.
  EXPECT_TRUE(about.isNull() || !about->isVisible());
  EXPECT_TRUE(W().ParametersDialog() == nullptr || !W().ParametersDialog()->isVisible());
  // Closing the dialog alone would start timer2 again; once the station has ended it must stay
  // off.
  EXPECT_FALSE(S().timer2().IsActive()) << "a closing dialog does not restart the search";
  EXPECT_FALSE(W().isVisible());
  EXPECT_TRUE(register_.Commands().empty()) << "the close box sends nothing";
}

struct EditionVersion {
  Edition edition;
  const char* version;
};

// The fixture with an edition and its version text as parameter; the test below runs once for each
// row.
class AboutEntry : public WindowFixture, public ::testing::WithParamInterface<EditionVersion> {};

TEST_P(AboutEntry, OpensTheAboutWindowWithTheEditionsVersion) {
  WriteParamIni();
  // The edition is fixed when the station is built, so it goes to Make and not to a later call.
  Make(GetParam().edition);
  S().StartUp();
  EXPECT_EQ(W().edition(), GetParam().edition);
  W().about->trigger();
  // The about window deletes itself once closed: watched through a QPointer.
  QPointer<QDialog> about = W().findChild<QDialog*>("frmAbout");
  ASSERT_FALSE(about.isNull());
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->windowTitle().toStdString(), "Σχετικα Ermolux");
  auto* version = about->findChild<QLabel*>("lblVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text().toStdString(), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Editions, AboutEntry,
                         ::testing::Values(EditionVersion{Edition::General, "Version 6.0.0"},
                                           EditionVersion{Edition::Vanta, "Version 1.0.0"},
                                           EditionVersion{Edition::Vanta1, "Version 1.1.0"}),
                         [](const ::testing::TestParamInfo<EditionVersion>& row) {
                           // Names the test instances. GoogleTest accepts only letters, digits and
                           // underscores here, and the names must differ.
                           switch (row.param.edition) {
                             case Edition::Vanta:
                               return std::string("ermolux4vanta");
                             case Edition::Vanta1:
                               return std::string("ermolux4vanta1");
                             default:
                               return std::string("ermolux");
                           }
                         });

// The fixture with a signal number as parameter, run for SIGTERM and SIGINT.
class Signals : public WindowFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Signals, EndAsTheCloseBoxDoesThroughTheStationsLoop) {
  WriteParamIni();
  Make();
  // Must come before raise: with the default action the signal would end the test process itself.
  desktop_->InstallSignalHandlers();
  S().StartUp();
  register_.ClearCommands();
  // raise returns only after the handler has run, but the station has not ended yet; that happens
  // in its loop below.
  std::raise(GetParam());
  // Turns the station's loop by hand, at most 50 times for up to 2 ms each, and stops as soon as
  // the end is seen.
  for (int i = 0; i < 50 && !S().ended(); ++i) desktop_->loop().RunOnce(2ms);
  ASSERT_TRUE(S().ended());
  EXPECT_EQ(TerminationRequested(), GetParam()) << "a wait for a silent register ends at once";
  // The usual shell convention, 128 plus the signal's number: 143 for SIGTERM (15), 130 for SIGINT
  // (2).
  EXPECT_EQ(end_statuses_, std::vector<int>{128 + GetParam()});
  // The port is closed and nothing was sent to the register on the way out, as with the close box.
  EXPECT_FALSE(S().link().PortOpen());
  EXPECT_TRUE(register_.Commands().empty());
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, Signals, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return std::string(row.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// The program's own arrangement: the station on a thread of its own. While
// it waits out a silent register (four writes of the search command), the
// window goes on answering: its timers tick and what the station shows
// arrives in order.
TEST_F(WindowFixture, TheWindowAnswersWhileTheStationWaitsForASilentRegister) {
  WriteParamIni();
  // Silent before Start, because the station's thread goes on to search without further calls from
  // the test.
  register_.SetSilent(true);
  Make(Edition::General, DesktopStation::Face::Window, DesktopStation::Threading::kOwnThread);
  ::testing::internal::CaptureStderr();
  // Replaces the StartUp and SearchTick calls of the other tests: here the station's own thread
  // takes those steps.
  desktop_->Start();
  // Until the search's first attempt has failed, the station's thread is
  // inside one exchange that takes four answer waits.
  int ticks = 0;
  // Lives on the test's thread, which is Qt's, so it ticks only while that thread is free to
  // handle events.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
  tick.start(10);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Keeps the window's events going until the failed attempt shows in the title, or gives up after
  // ten seconds.
  while (Title() != texts::kTitleFailed && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(Title(), texts::kTitleFailed) << err;
  EXPECT_GE(register_.Commands().size(), 4u) << "four writes of the search command";
  // Four waits of 200 ms: a window blocked by them would have ticked once.
  EXPECT_GE(ticks, 20) << "the window's own timer ran while the station waited";
  EXPECT_EQ(W().comstattxt->toPlainText().toStdString(),
            std::string(texts::kStatusOffline) + "\nΠροσπάθεια 1/3");
}

// Compares the number of widgets before and after, since the application may already hold some
// from elsewhere.
TEST_F(WindowFixture, TheHeadlessFaceMakesNoWidgetAndWritesBoxesToStandardError) {
  const int widgets_before = static_cast<int>(QApplication::allWidgets().size());
  Make(Edition::General, DesktopStation::Face::Headless);
  EXPECT_EQ(desktop_->window(), nullptr);
  ASSERT_NE(desktop_->headless(), nullptr);
  EXPECT_EQ(static_cast<int>(QApplication::allWidgets().size()), widgets_before);
  ::testing::internal::CaptureStderr();
  // Without param.ini start-up fails: the error box becomes a line on standard error, and the
  // program ends with the failure status.
  S().StartUp();  // no param.ini
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Ermolux: Λάθος : 53 / "), std::string::npos) << err;
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_EQ(static_cast<int>(QApplication::allWidgets().size()), widgets_before);
}

// Takes the same two steps as the window test, start-up and one search attempt, and expects the
// same texts kept in the view.
TEST_F(WindowFixture, TheHeadlessFaceKeepsTheStatesTheStationSets) {
  WriteParamIni();
  Make(Edition::General, DesktopStation::Face::Headless);
  S().StartUp();
  S().SearchTick();
  // Binds to the view inside desktop_, so it is valid only until the next Make or TearDown.
  HeadlessView& view = *desktop_->headless();
  EXPECT_EQ(view.Status(), texts::kStatusReady);
  EXPECT_EQ(view.Title(), texts::kTitleReady);
  EXPECT_TRUE(view.Visible());
  // The parameters dialog needs a display: the search stops, as while the
  // dialog is open, and the program waits.
  S().OpenParameters();
  EXPECT_FALSE(S().timer2().IsActive());
  EXPECT_FALSE(S().ended());
}

}  // namespace
}  // namespace ermolux::testing
