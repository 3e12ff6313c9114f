// The command exchange end to end over a real pseudo-terminal, with the
// register simulator on the other side: the real port's opening, line
// setting, exclusive use, bytes and hang-up. The exchange's rules themselves
// are tested on the scripted port.
#include "link/serial_link.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link_test_support.h"
#include "support/recording_view.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;
using testing::RecordingView;
using testing::Since;
using testing::SimulatorThread;
using testing::TempDir;

constexpr const char* kNoAnswerText = "Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !";

// The 5-second wait is shortened; the read time-outs keep their values.
LinkTimings ShortTimings() {
  LinkTimings timings;
  timings.answer_wait = milliseconds(300);
  return timings;
}

ecrsim::SimOptions Answering(const std::string& match, std::vector<std::string> pieces) {
  ecrsim::SimOptions options;
  options.answers.push_back({match, std::move(pieces)});
  return options;
}

class LinkOnSimulator {
 public:
  explicit LinkOnSimulator(ecrsim::SimOptions options = {}, LinkTimings timings = ShortTimings())
      : sim(std::move(options)), link(view, timings, dir.File("delay.inf")) {
    std::string answer;
    if (link.OpenPort(sim.path(), "9600", answer) != 0) throw std::runtime_error("cannot open " + sim.path());
  }
  TempDir dir;
  RecordingView view;
  SimulatorThread sim;
  SerialLink link;
};

struct ExchangeCase {
  const char* name;
  const char* answer;  // the simulator's answer to "KXST", "|" between pieces
  std::int16_t silent;
  const char* answer_after;  // UTF-8
  std::int16_t last_error;
  const char* box;  // nullptr: no title, no box
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, AnswerLastErrorAndWhatTheOperatorSees) {
  const ExchangeCase& c = GetParam();
  ecrsim::SimOptions options;
  options.answers.push_back({"KXST", ecrsim::SplitPieces(c.answer)});
  LinkOnSimulator t(options);
  std::string answer = "before";
  t.link.SendCommand("KXST", answer, c.silent);

  EXPECT_EQ(Cp1253ToUtf8(answer), c.answer_after);
  EXPECT_EQ(t.link.LastError(), c.last_error);
  EXPECT_EQ(t.sim.Commands(), std::vector<std::string>{"KXST"}) << "one write, no retry";
  if (c.box == nullptr) {
    EXPECT_TRUE(t.view.calls.empty());
    return;
  }
  EXPECT_EQ(t.view.title, std::string("Σφάλμα !!!") + c.answer_after);
  ASSERT_EQ(t.view.Boxes().size(), 1u);
  EXPECT_EQ(t.view.Boxes()[0].text, c.box);
  EXPECT_EQ(t.view.Boxes()[0].caption, "Ermolux");
  EXPECT_EQ(t.view.Boxes()[0].icon, BoxIcon::Error);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ExchangeTest,
    ::testing::Values(
        ExchangeCase{"eot_after_text", "00 OK\\x04", 0, "00 OK", 0, nullptr},
        ExchangeCase{"eot_with_carriage_returns", "\\r\\x04\\r", 0, "", 0, nullptr},
        ExchangeCase{"DE2", "DE2", 0, "Τέλος Χαρτιού !", 2, "Λάθος : 2\rΤέλος Χαρτιού !"},
        ExchangeCase{"DE7_two_lines", "DE7", 0, "Πρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !", 7,
                     "Λάθος : 7\rΠρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !"},
        ExchangeCase{"DE11_unknown", "DE11\\x04", 0, "DE11", 11, "Λάθος : 11\rDE11"},
        ExchangeCase{"DE5_more_words", "DE5 12 7", 0, "Λάθος Εισαγωγή Ποσού / Ποσοστού !", 5,
                     "Λάθος : 5\rΛάθος Εισαγωγή Ποσού / Ποσοστού !"},
        ExchangeCase{"DE_letters", "DEAB\\x04", 0, "DEAB", 0, "Λάθος : 0\rDEAB"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Exchange, NoAnswerWritesFourTimesThenShowsTheNoAnswerMessage) {
  ecrsim::SimOptions options;
  options.silent_first = 100;
  LinkOnSimulator t(options);
  std::string answer;
  auto start = std::chrono::steady_clock::now();
  t.link.SendCommand("KXCL", answer, 0);

  EXPECT_GE(Since(start), milliseconds(4 * 300));
  EXPECT_EQ(t.link.LastError(), -4);
  EXPECT_EQ(Cp1253ToUtf8(answer), kNoAnswerText);
  EXPECT_EQ(t.sim.Commands(), std::vector<std::string>(4, "KXCL"));
  ASSERT_EQ(t.view.calls.size(), 3u);
  EXPECT_EQ(t.view.calls[0].kind, "title");
  EXPECT_EQ(t.view.calls[0].text, std::string("Σφάλμα !!!") + kNoAnswerText);
  EXPECT_EQ(t.view.calls[1].kind, "repaint");
  EXPECT_EQ(t.view.calls[2].kind, "box");
  EXPECT_EQ(t.view.calls[2].text, kNoAnswerText);
  EXPECT_EQ(t.view.calls[2].caption, "Μύνημα Φορολ. Εκτυπωτή");
  EXPECT_EQ(t.view.calls[2].icon, BoxIcon::Information);
}

TEST(Exchange, AnswerSplitWithMarkerFirstCompletesEarlyAndTheRestStartsTheNextAnswer) {
  ecrsim::SimOptions options = Answering("KXST", {"DE", "2\x04"});
  options.piece_pause = milliseconds(150);
  LinkOnSimulator t(options);
  std::string answer;
  t.link.SendCommand("KXST", answer, -1);
  EXPECT_EQ(answer, "DE");  // complete on the marker, before the number came
  EXPECT_EQ(t.link.LastError(), 0);

  t.link.SendCommand("KXCL", answer, -1);
  EXPECT_EQ(answer, "2");  // the rest of the first answer, up to its end byte
  EXPECT_EQ(t.link.LastError(), 0);
  EXPECT_EQ(t.sim.Commands(), (std::vector<std::string>{"KXST", "KXCL"}));
}

TEST(Exchange, GreekCommandBytesReachTheRegisterUnchanged) {
  LinkOnSimulator t;
  std::string command = "KX150R2\x85\x41\x88\x41 \x8A\x8D";  // register codes of ΓΑΛΑ ΠΩ
  std::string answer;
  t.link.SendCommand(command, answer, 0);
  EXPECT_EQ(t.link.LastError(), 0);
  EXPECT_EQ(t.sim.Commands(), std::vector<std::string>{command});
}

struct PieceCase {
  const char* name;
  std::size_t length;
  bool through_send_command;
  std::vector<std::size_t> writes;
};

class WritePieceTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(WritePieceTest, WritesInPiecesOf255) {
  const PieceCase& c = GetParam();
  TempDir dir;
  RecordingView view;
  SimulatorThread sim;
  std::vector<std::size_t> sizes;
  SerialLink link(view, ShortTimings(), dir.File("delay.inf"), std::make_unique<testing::RecordingPort>(sizes));
  std::string answer;
  ASSERT_EQ(link.OpenPort(sim.path(), "9600", answer), 0);

  std::string command = "KXCO ";
  for (std::size_t i = command.size(); i < c.length; ++i) command += static_cast<char>('A' + i % 26);
  if (c.through_send_command) {
    link.SendCommand(command, answer, 0);
    EXPECT_EQ(link.LastError(), 0);
    EXPECT_EQ(sim.Commands(), std::vector<std::string>{command});
  } else {
    std::int16_t count = link.WritePort(command);
    EXPECT_EQ(count, c.length > 255 ? 0 : static_cast<std::int16_t>(c.length));
  }
  EXPECT_EQ(sizes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, WritePieceTest,
    ::testing::Values(PieceCase{"write_600", 600, false, {255, 255, 90}},
                      PieceCase{"write_255", 255, false, {255}},
                      PieceCase{"write_256", 256, false, {255, 1}},
                      PieceCase{"write_20", 20, false, {20}},
                      PieceCase{"send_600_with_its_carriage_return", 600, true, {255, 255, 91}},
                      PieceCase{"send_254_with_its_carriage_return", 254, true, {255}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReadPort, SilentLineGivesAnEmptyTextAfterTheReadTimeOuts) {
  TempDir dir;
  RecordingView view;
  SimulatorThread sim;
  SerialLink link(view, LinkTimings{}, dir.File("delay.inf"));  // the programs' time-outs
  std::string answer;
  ASSERT_EQ(link.OpenPort(sim.path(), "9600", answer), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.ReadPort(), "");
  EXPECT_GE(Since(start), milliseconds(256));
}

TEST(OpenPort, MissingPortFailsWithItsMessageAndCountsAsOpenUntilClosed) {
  TempDir dir;
  RecordingView view;
  SerialLink link(view, ShortTimings(), dir.File("delay.inf"));
  std::string port = dir.File("no-such-tty");
  std::string answer = "old";
  EXPECT_EQ(link.OpenPort(port, "9600", answer), -1);
  EXPECT_EQ(link.LastError(), -1);
  EXPECT_EQ(answer, Utf8ToCp1253("Πρόβλημα στην Θύρα :") + port);
  ASSERT_EQ(view.Boxes().size(), 1u);
  EXPECT_EQ(view.Boxes()[0].text, "Πρόβλημα στην Θύρα :" + port);
  EXPECT_EQ(view.Boxes()[0].caption, "Μύνημα Ermolux");
  EXPECT_EQ(view.Boxes()[0].icon, BoxIcon::Error);
  EXPECT_TRUE(link.PortOpen());
  EXPECT_EQ(link.State(), SerialLink::PortState::Failed);
  link.ClosePort();
  EXPECT_FALSE(link.PortOpen());
}

TEST(OpenPort, PortNameFromTheEnvironment) {
  SimulatorThread sim;
  ::setenv("ERMOLUX_COM4", sim.path().c_str(), 1);
  TempDir dir;
  RecordingView view;
  SerialLink link(view, ShortTimings(), dir.File("delay.inf"));
  std::string answer = "old";
  EXPECT_EQ(link.OpenPort("COM4", "9600", answer), 0);
  ::unsetenv("ERMOLUX_COM4");
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(view.calls.empty());
  link.SendCommand("KXCL", answer, 0);
  EXPECT_EQ(link.LastError(), 0);
}

struct SetUpCase {
  const char* name;
  const char* baud;
  std::int16_t result;
  speed_t speed_after;  // the line's speed afterwards; it was 1200 before
};

class SetUpTest : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUpTest, BaudTextSetsTheLineOrFailsLeavingThePortOpen) {
  const SetUpCase& c = GetParam();
  SimulatorThread sim;
  // A descriptor of the test's own, opened first, to look at the line.
  int watcher = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watcher, 0);
  TempDir dir;
  RecordingView view;
  SerialLink link(view, ShortTimings(), dir.File("delay.inf"));
  std::string answer;
  ASSERT_EQ(link.OpenPort(sim.path(), "1200", answer), 0);
  link.ClosePort();

  EXPECT_EQ(link.OpenPort(sim.path(), c.baud, answer), c.result);
  EXPECT_EQ(link.LastError(), c.result);
  termios line{};
  ASSERT_EQ(::tcgetattr(watcher, &line), 0);
  EXPECT_EQ(::cfgetospeed(&line), c.speed_after);
  EXPECT_EQ(link.State(), SerialLink::PortState::Open);
  if (c.result == 0) {
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(view.Boxes().empty());
  } else {
    EXPECT_EQ(answer, Utf8ToCp1253("Πρόβλημα στο Set-Up τής Θύρας :") + sim.path());
    ASSERT_EQ(view.Boxes().size(), 1u);
    EXPECT_EQ(view.Boxes()[0].text, "Πρόβλημα στο Set-Up τής Θύρας :" + sim.path());
    EXPECT_EQ(view.Boxes()[0].caption, "Μύνημα Ermolux");
    EXPECT_EQ(view.Boxes()[0].icon, BoxIcon::Error);
    // Still open: the exchange works on the old line settings.
    link.SendCommand("KXCL", answer, 0);
    EXPECT_EQ(link.LastError(), 0);
  }
  ::close(watcher);
}

INSTANTIATE_TEST_SUITE_P(
    Bauds, SetUpTest,
    ::testing::Values(SetUpCase{"r9600", "9600", 0, B9600}, SetUpCase{"r4800", "4800", 0, B4800},
                      SetUpCase{"letters", "96OO", -2, B1200}, SetUpCase{"empty", "", -2, B1200},
                      SetUpCase{"not_a_rate", "9601", -2, B1200}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ClosePort, TwiceDoesNothingTheSecondTimeAndThePortOpensAgain) {
  SimulatorThread sim;
  TempDir dir;
  RecordingView view;
  SerialLink link(view, ShortTimings(), dir.File("delay.inf"));
  SerialLink other(view, ShortTimings(), dir.File("delay.inf"));
  std::string answer;
  ASSERT_EQ(link.OpenPort(sim.path(), "9600", answer), 0);
  EXPECT_EQ(other.OpenPort(sim.path(), "9600", answer), -1);  // exclusive
  other.ClosePort();
  link.ClosePort();
  EXPECT_FALSE(link.PortOpen());
  link.ClosePort();
  EXPECT_FALSE(link.PortOpen());
  EXPECT_EQ(link.State(), SerialLink::PortState::Closed);
  view.calls.clear();
  EXPECT_EQ(other.OpenPort(sim.path(), "9600", answer), 0);
  other.SendCommand("KXCL", answer, 0);
  EXPECT_EQ(other.LastError(), 0);
  EXPECT_TRUE(view.calls.empty());
}

TEST(ClosePort, SimulatorKeepsTheTerminalAcrossReopenings) {
  SimulatorThread sim;
  TempDir dir;
  RecordingView view;
  SerialLink link(view, ShortTimings(), dir.File("delay.inf"));
  std::string answer;
  for (int tick = 0; tick < 5; ++tick) {
    ASSERT_EQ(link.OpenPort(sim.path(), "9600", answer), 0);
    link.SendCommand("KXCL", answer, 0);
    EXPECT_EQ(link.LastError(), 0);
    link.ClosePort();
  }
  EXPECT_EQ(sim.Commands().size(), 5u);
}

struct PauseCase {
  const char* name;
  std::optional<std::string> delay_file;  // nothing: no file
  milliseconds at_least;
};

class DelayFileTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(DelayFileTest, PausesAfterEveryCommand) {
  const PauseCase& c = GetParam();
  LinkOnSimulator t;
  if (c.delay_file) t.dir.Write("delay.inf", *c.delay_file);
  std::string answer;
  auto start = std::chrono::steady_clock::now();
  t.link.SendCommand("KXCL", answer, 0);
  t.link.SendCommand("KX794ST", answer, 0);  // the pause follows this one too
  EXPECT_GE(Since(start), c.at_least);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DelayFileTest,
    ::testing::Values(PauseCase{"number_250", std::string("250\r\n"), milliseconds(500)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceGone, HangUpOfTheOtherSideStopsTheExchangeAtOnce) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string device = ::ptsname(master);
  TempDir dir;
  RecordingView view;
  SerialLink link(view, LinkTimings{milliseconds(100), milliseconds(20), milliseconds(30)}, dir.File("delay.inf"));
  std::string answer;
  ASSERT_EQ(link.OpenPort(device, "9600", answer), 0);
  EXPECT_FALSE(link.DeviceGone());
  EXPECT_EQ(link.ReadPort(), "");
  EXPECT_FALSE(link.DeviceGone()) << "a silent line is not a lost device";

  ::close(master);  // the device goes away
  link.SendCommand("KXCL", answer, 0);
  EXPECT_TRUE(link.DeviceGone());
  EXPECT_EQ(link.LastError(), kDeviceGone);
  EXPECT_TRUE(view.Boxes().empty()) << "the caller tells the operator";
  EXPECT_EQ(link.State(), SerialLink::PortState::Open);
  link.ClosePort();
  EXPECT_FALSE(link.DeviceGone());
}

}  // namespace
}  // namespace ermolux
