// What the operator sees of the device link's outcomes: the presenter's view
// calls and log lines, in their order, for each kind of outcome; the port
// failure box; and the presented link through which the jobs and the
// handlers send, over a recording channel and over the real exchange on a
// scripted register.
#include "station/exchange_presenter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/port_for_name.h"
#include "station/presented_link.h"
#include "support/recording_channel.h"
#include "support/recording_view.h"
#include "support/scratch_dir.h"
#include "support/scripted_port.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;
using testing::Acknowledged;
using testing::Gone;
using testing::Immediate;
using testing::RecordingChannel;
using testing::RecordingView;
using testing::Refused;
using testing::Unanswered;

constexpr const char* kNoAnswer = "Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !";

// Standard error sent to a scratch file for the life of the object, so that
// the log lines can be read and placed among the view's calls.
class CapturedLog {
 public:
  // The flush comes first so that text buffered earlier still goes to the real standard error. The
  // duplicate keeps that target open while the standard descriptor points at the file. path_ is
  // built from dir_, which is declared before it and so already exists.
  CapturedLog() : path_(dir_.File("stderr.txt")) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    std::FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    // The standard error descriptor is a copy of its own after dup2, so closing the stream leaves
    // the redirection in place.
    std::fclose(file);
  }
  ~CapturedLog() { Restore(); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Bytes logged so far.
  long Size() const {
    // Asks the file system, so it counts what has reached the file and not what a stream still
    // holds. A failed stat gives -1, which the checks below cannot take for an empty log.
    struct stat info {};
    return ::stat(path_.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
  }
  std::string Text() const { return dir_.Read("stderr.txt"); }
  // Puts the real standard error back. saved_ turns -1 afterwards, so the destructor's call does
  // nothing when a test has already restored it; a second dup2 would use a closed descriptor.
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  testing::ScratchDir dir_;
  std::string path_;
  int saved_ = -1;
};

// A recording view that also notes how much had been logged at each call.
class LogPlacingView : public RecordingView {
 public:
  explicit LogPlacingView(const CapturedLog& log) : log_(log) {}
  // The size is taken before the call is recorded, here and in the other two overrides, so entry i
  // of logged_at goes with title, repaint or box i.
  void SetTitle(const std::string& text) override {
    logged_at.push_back(log_.Size());
    RecordingView::SetTitle(text);
  }
  void Repaint() override {
    logged_at.push_back(log_.Size());
    RecordingView::Repaint();
  }
  BoxAnswer ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxButtons buttons) override {
    logged_at.push_back(log_.Size());
    return RecordingView::ShowMessage(text, caption, icon, buttons);
  }

  std::vector<long> logged_at;  // bytes logged before each call, in order

 private:
  const CapturedLog& log_;
};

// An outcome with the register's answer shown under `error` (acknowledged
// when the error is 0: the caller goes on as after success).
ExchangeOutcome ShownAnswer(std::int16_t error, const std::string& answer_utf8) {
  // Refused fills in the error and the answer; the result is then replaced for numbers that are
  // not positive. So 2 stays refused, 0 becomes acknowledged and -4 unanswered.
  ExchangeOutcome outcome = Refused(error, Utf8ToCp1253(answer_utf8));
  if (error <= 0)
    outcome.result = error == 0 ? ExchangeResult::kAcknowledged : ExchangeResult::kUnanswered;
  return outcome;
}

// A wait given up after one write. Both error numbers hold kWaitCancelled while the answer carries
// the no-answer text, so the case built on it proves that this text alone does not bring up a box.
ExchangeOutcome Cancelled() {
  ExchangeOutcome outcome;
  outcome.result = ExchangeResult::kCancelled;
  outcome.error = outcome.silent_error = kWaitCancelled;
  outcome.answer = Utf8ToCp1253(kNoAnswer);
  outcome.writes = 1;
  return outcome;
}

// One outcome with what the presenter should do about it. calls lists the view calls in order; a
// row with a log text must have exactly three of them, as the test below checks.
struct ShownCase {
  const char* name;
  ExchangeOutcome outcome;
  bool silent;
  // Empty: nothing at all, neither a view call nor a log line.
  std::vector<testing::ViewCall> calls;
  const char* log;  // the log line's text; nullptr: none
};

testing::ViewCall Title(const std::string& text) { return {"title", text}; }
testing::ViewCall Repaint() { return {"repaint", ""}; }
testing::ViewCall Box(const std::string& text, const std::string& caption, BoxIcon icon) {
  return {"box", text, caption, icon, BoxButtons::Ok, 0};
}

class PresentExchangeTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(PresentExchangeTest, ViewCallsAndLogLineInTheirOrder) {
  const ShownCase& c = GetParam();
  CapturedLog log;
  LogPlacingView view(log);
  PresentExchange(view, c.outcome, c.silent);
  // Restored before the checks: the flush inside puts out what is still buffered before Text reads
  // the file, and anything the checks write to standard error stays out of the log.
  log.Restore();

  ASSERT_EQ(view.calls.size(), c.calls.size());
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    EXPECT_EQ(view.calls[i].kind, c.calls[i].kind) << i;
    EXPECT_EQ(view.calls[i].text, c.calls[i].text) << i;
    EXPECT_EQ(view.calls[i].caption, c.calls[i].caption) << i;
    EXPECT_EQ(view.calls[i].icon, c.calls[i].icon) << i;
    EXPECT_EQ(view.calls[i].buttons, c.calls[i].buttons) << i;
  }
  if (c.log == nullptr) {
    EXPECT_EQ(log.Text(), "");
    return;
  }
  // The text is looked for between ": " and the line end, so whatever the logger puts in front is
  // left open while extra text behind it fails.
  EXPECT_NE(log.Text().find(std::string(": ") + c.log + "\n"), std::string::npos) << log.Text();
  // The line is written after the repaint and before the box.
  ASSERT_EQ(view.logged_at.size(), 3u);
  // Entries 0, 1 and 2 belong to title, repaint and box. Nothing logged yet at the repaint and
  // something at the box places the line between the two.
  EXPECT_EQ(view.logged_at[1], 0);
  EXPECT_GT(view.logged_at[2], 0);
}

// The answer follows these characters directly, with no blank: the answer "DE11" gives the title
// "Σφάλμα !!!DE11".
const std::string kErrorTitle = "Σφάλμα !!!";

// A shown error sets the title, repaints and opens a box with the number, a carriage return and
// the answer. The unanswered case has its own caption, the information icon, no number and no log
// line. The result does not settle what is shown: small_letters_under_0 is acknowledged and still
// gets a box. Row names become test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PresentExchangeTest,
    ::testing::Values(
        ShownCase{"refused_2",
                  Refused(2, Utf8ToCp1253("Τέλος Χαρτιού !")),
                  false,
                  {Title(kErrorTitle + "Τέλος Χαρτιού !"), Repaint(),
                   Box("Λάθος : 2\rΤέλος Χαρτιού !", "Ermolux", BoxIcon::Error)},
                  "register error 2: Τέλος Χαρτιού !"},
        ShownCase{"refused_7_two_lines",
                  Refused(7, Utf8ToCp1253("Πρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !")),
                  false,
                  {Title(kErrorTitle + "Πρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !"), Repaint(),
                   Box("Λάθος : 7\rΠρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !", "Ermolux",
                       BoxIcon::Error)},
                  // The log keeps the line on one line.
                  "register error 7: Πρόβλημα στην Φορολογική Μνήμη ! Καλέστε τεχνικό !"},
        ShownCase{"number_not_in_the_table",
                  Refused(11, "DE11"),
                  false,
                  {Title(kErrorTitle + "DE11"), Repaint(),
                   Box("Λάθος : 11\rDE11", "Ermolux", BoxIcon::Error)},
                  "register error 11: DE11"},
        ShownCase{"small_letters_under_0",
                  ShownAnswer(0, "de2"),
                  false,
                  {Title(kErrorTitle + "de2"), Repaint(),
                   Box("Λάθος : 0\rde2", "Ermolux", BoxIcon::Error)},
                  "register error 0: de2"},
        ShownCase{"other_text_under_minus_4",
                  ShownAnswer(-4, "READY"),
                  false,
                  {Title(kErrorTitle + "READY"), Repaint(),
                   Box("Λάθος : -4\rREADY", "Ermolux", BoxIcon::Error)},
                  "register error -4: READY"},
        ShownCase{"registers_greek_text_in_utf8",
                  ShownAnswer(0, "ΧΑΡΤΙ ΤΕΛΟΣ"),
                  false,
                  {Title(kErrorTitle + "ΧΑΡΤΙ ΤΕΛΟΣ"), Repaint(),
                   Box("Λάθος : 0\rΧΑΡΤΙ ΤΕΛΟΣ", "Ermolux", BoxIcon::Error)},
                  "register error 0: ΧΑΡΤΙ ΤΕΛΟΣ"},
        ShownCase{"no_answer",
                  Unanswered(Utf8ToCp1253(kNoAnswer)),
                  false,
                  {Title(kErrorTitle + kNoAnswer), Repaint(),
                   Box(kNoAnswer, "Μύνημα Φορολ. Εκτυπωτή", BoxIcon::Information)},
                  nullptr},
        ShownCase{"acknowledged", Acknowledged("00 OK"), false, {}, nullptr},
        ShownCase{"device_gone_unsent", Gone(true), false, {}, nullptr},
        ShownCase{"device_lost", Gone(false), false, {}, nullptr},
        ShownCase{"wait_cancelled", Cancelled(), false, {}, nullptr},
        ShownCase{"refused_silent", Refused(2, Utf8ToCp1253("Τέλος Χαρτιού !")), true, {}, nullptr},
        ShownCase{"other_text_silent", ShownAnswer(0, "READY"), true, {}, nullptr},
        ShownCase{"no_answer_silent", Unanswered(Utf8ToCp1253(kNoAnswer)), true, {}, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// The box takes its text from message, which is UTF-8 and includes the advice. answer is in code
// page 1253, and reason goes into no view call.
TEST(PresentPortOpening, ShowsTheMessageWithItsAdviceUnderThePortsCaption) {
  RecordingView view;
  PortOpening opening;
  opening.result = kPortOpenFailed;
  opening.answer = Utf8ToCp1253("Πρόβλημα στην Θύρα :") + "com1";
  opening.message = "Πρόβλημα στην Θύρα :com1\r\rΠροσθέστε τον χρήστη στην ομάδα dialout";
  opening.reason = "/dev/ttyS0: Permission denied";
  PresentPortOpening(view, opening);
  ASSERT_EQ(view.calls.size(), 1u);
  EXPECT_EQ(view.calls[0].kind, "box");
  EXPECT_EQ(view.calls[0].text, opening.message);
  EXPECT_EQ(view.calls[0].caption, "Μύνημα Ermolux");
  EXPECT_EQ(view.calls[0].icon, BoxIcon::Error);
  EXPECT_EQ(view.calls[0].buttons, BoxButtons::Ok);

  view.calls.clear();
  PresentPortOpening(view, PortOpening{});
  EXPECT_TRUE(view.calls.empty()) << "a port that opened shows nothing";
}

// ------------------------------------------------------- the presented link

struct SentCase {
  const char* name;
  ExchangeOutcome outcome;
  // 0 shows the outcome; the table also uses -1 and 1, and both keep it from the view.
  std::int16_t silent;
  std::int16_t last_error;
  bool unsent;
  std::size_t boxes;
};

class PresentedLinkTest : public ::testing::TestWithParam<SentCase> {};

// The channel hands back the queued outcome for the one command sent. The answer starts as
// "before", so equality with the outcome's answer proves that it was overwritten, in silent sends
// too.
TEST_P(PresentedLinkTest, AnswerLastErrorAndWhatIsShown) {
  const SentCase& c = GetParam();
  RecordingChannel channel;
  RecordingView view;
  channel.outcomes.push_back(c.outcome);
  PresentedLink link(channel, view);
  std::string answer = "before";
  link.SendCommand("KXST", answer, c.silent);
  EXPECT_EQ(channel.commands, std::vector<std::string>{"KXST"});
  EXPECT_EQ(answer, c.outcome.answer);
  EXPECT_EQ(link.LastError(), c.last_error);
  EXPECT_EQ(link.LastCommandUnsent(), c.unsent);
  EXPECT_EQ(view.Boxes().size(), c.boxes);
  EXPECT_EQ(link.LastOutcome().result, c.outcome.result);
}

// Silence changes the number for a refusal but not for a missing answer: the refusal with 2
// reports 2 when shown and 0 when silent, while an unanswered command reports -4 both ways. A lost
// device reports kDeviceGone without a box, and just the Gone(true) row counts as unsent.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PresentedLinkTest,
    ::testing::Values(SentCase{"acknowledged", Acknowledged(), 0, 0, false, 0},
                      SentCase{"refused_shown", Refused(2, "DE2"), 0, 2, false, 1},
                      SentCase{"refused_silent_takes_no_number", Refused(2, "DE2"), -1, 0, false, 0},
                      // A flag other than 0 and -1 shows nothing either.
                      SentCase{"refused_other_flag", Refused(2, "DE2"), 1, 0, false, 0},
                      SentCase{"unanswered_shown", Unanswered("none"), 0, -4, false, 1},
                      SentCase{"unanswered_silent", Unanswered("none"), -1, -4, false, 0},
                      SentCase{"device_gone_before_any_byte", Gone(true), 0, kDeviceGone, true, 0},
                      SentCase{"device_lost_after_the_write", Gone(false), 0, kDeviceGone, false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The first send has no queued outcome and ends with error 0; the string must then keep its old
// text, as the register gives this command no answer.
TEST(PresentedLink, TheLeaveCommandLeavesTheAnswerAsItWas) {
  RecordingChannel channel;
  RecordingView view;
  PresentedLink link(channel, view);
  std::string answer = "unchanged";
  link.SendCommand("KX794ST", answer, 0);
  EXPECT_EQ(answer, "unchanged");
  EXPECT_EQ(link.LastError(), 0);
  // A device gone before it left: the answer tells so, as after any command.
  channel.outcomes.push_back(Gone(true));
  channel.outcomes.back().answer = "gone";
  link.SendCommand("KX794ST", answer, 0);
  EXPECT_EQ(answer, "gone");
  EXPECT_EQ(link.LastError(), kDeviceGone);
  EXPECT_TRUE(view.calls.empty());
}

TEST(OpenPortShown, ShowsAFailureUnlessQuietAndTheAnswerAlways) {
  testing::FakeClock clock;
  auto owned = std::make_unique<testing::ScriptedPort>(clock);
  // The link takes ownership of the port, so a reference is kept to script the failure later; it
  // is valid as long as link lives.
  testing::ScriptedPort& port = *owned;
  SerialLink link({}, LinkParts{std::move(owned), &clock, [] { return std::nullopt; }});
  RecordingView view;
  std::string answer = "old";
  EXPECT_EQ(OpenPortShown(link, view, "com1", "9600", answer), 0);
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(view.calls.empty());

  link.ClosePort();
  // ENOENT turns up in the box as "No such file or directory", behind the device path that
  // PortAddressForName gives for com1. The answer holds just the short text and the port name.
  port.FailOpen(ENOENT);
  EXPECT_EQ(OpenPortShown(link, view, "com1", "9600", answer), kPortOpenFailed);
  EXPECT_EQ(answer, Utf8ToCp1253("Πρόβλημα στην Θύρα :") + "com1");
  ASSERT_EQ(view.Boxes().size(), 1u);
  EXPECT_EQ(view.Boxes()[0].text, "Πρόβλημα στην Θύρα :com1\r\rΗ συσκευή " + PortAddressForName("com1") +
                                      " δεν ανοίγει: No such file or directory.");
  EXPECT_EQ(view.Boxes()[0].caption, "Μύνημα Ermolux");

  link.ClosePort();
  // Set back to "old" so that the check below proves the answer is written even when no box
  // appears. The box counted there is left from the attempt before. The speed "96OO" ends in two
  // letters O.
  answer = "old";
  EXPECT_EQ(OpenPortShown(link, view, "com1", "96OO", answer, true), kPortOpenFailed);
  EXPECT_EQ(answer, Utf8ToCp1253("Πρόβλημα στην Θύρα :") + "com1");
  EXPECT_EQ(view.Boxes().size(), 1u) << "a quiet retry shows nothing";
}

// ------------------------------- the presented link over the real exchange

// The exchange on a scripted register with the programs' timings, presented
// as the station presents it.
class PresentedExchange {
 public:
  // Parts runs while link is being built and uses clock and port, so both must be declared before
  // link; were port declared after it, its nullptr initializer would wipe the pointer. A failed
  // opening throws because gtest's ASSERT macros cannot be used in a constructor.
  PresentedExchange() : link(LinkTimings{}, Parts()), presented(link, view) {
    if (!link.OpenPort("com1", "9600").ok()) throw std::runtime_error("the scripted port did not open");
  }

  testing::FakeClock clock;
  testing::ScriptedPort* port = nullptr;  // owned by the link
  RecordingView view;
  SerialLink link;
  PresentedLink presented;

 private:
  LinkParts Parts() {
    auto owned = std::make_unique<testing::ScriptedPort>(clock);
    port = owned.get();
    return LinkParts{std::move(owned), &clock, [] { return std::optional<std::int32_t>(100); }};
  }
};

struct ChainCase {
  const char* name;
  std::optional<std::string> answer;  // the register's answer; nothing: silent
  std::int16_t silent;
  const char* answer_after;  // UTF-8
  std::int16_t last_error;
  std::vector<testing::ViewCall> calls;
};

class PresentedExchangeTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(PresentedExchangeTest, WhatTheOperatorSeesOfAnExchange) {
  const ChainCase& c = GetParam();
  PresentedExchange t;
  // Without a value no step is scripted, so the register stays silent and the exchange has to end
  // without an answer.
  if (c.answer) t.port->Then(Immediate(*c.answer));
  std::string answer = "before";
  t.presented.SendCommand("KXST", answer, c.silent);
  EXPECT_EQ(Cp1253ToUtf8(answer), c.answer_after);
  EXPECT_EQ(t.presented.LastError(), c.last_error);
  ASSERT_EQ(t.view.calls.size(), c.calls.size());
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    EXPECT_EQ(t.view.calls[i].kind, c.calls[i].kind) << i;
    EXPECT_EQ(t.view.calls[i].text, c.calls[i].text) << i;
    EXPECT_EQ(t.view.calls[i].caption, c.calls[i].caption) << i;
    EXPECT_EQ(t.view.calls[i].icon, c.calls[i].icon) << i;
  }
  EXPECT_EQ(t.clock.sleeps.back(), milliseconds(100)) << "the pause followed the command";
}

// "DE2" becomes the text for error 2, and the silent row gets the same text with LastError 0.
// "DEAB" has no digits: it loses its end-of-transmission byte, reports 0 and is still shown, as
// error 0. "DE00" and a lone end-of-transmission byte show nothing, the latter with an empty
// answer. A silent register reports -4 whether or not it is shown.
INSTANTIATE_TEST_SUITE_P(
    Answers, PresentedExchangeTest,
    ::testing::Values(ChainCase{"DE2",
                                std::string("DE2"),
                                0,
                                "Τέλος Χαρτιού !",
                                2,
                                {Title(kErrorTitle + "Τέλος Χαρτιού !"), Repaint(),
                                 Box("Λάθος : 2\rΤέλος Χαρτιού !", "Ermolux", BoxIcon::Error)}},
                      ChainCase{"DE2_silent", std::string("DE2"), -1, "Τέλος Χαρτιού !", 0, {}},
                      ChainCase{"DE_letters",
                                std::string("DEAB\x04"),
                                0,
                                "DEAB",
                                0,
                                {Title(kErrorTitle + "DEAB"), Repaint(),
                                 Box("Λάθος : 0\rDEAB", "Ermolux", BoxIcon::Error)}},
                      ChainCase{"eot_only", std::string("\x04"), 0, "", 0, {}},
                      ChainCase{"DE00", std::string("DE00"), 0, "DE00", 0, {}},
                      ChainCase{"no_answer",
                                std::nullopt,
                                0,
                                kNoAnswer,
                                -4,
                                {Title(kErrorTitle + kNoAnswer), Repaint(),
                                 Box(kNoAnswer, "Μύνημα Φορολ. Εκτυπωτή", BoxIcon::Information)}},
                      ChainCase{"no_answer_silent", std::nullopt, -1, kNoAnswer, -4, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux
