// The command exchange end to end over a real pseudo-terminal, with the
// register simulator on the other side: the real port's opening, line
// setting, exclusive use, bytes and hang-up, and the outcome of each
// exchange. The exchange's rules themselves are tested on the scripted port.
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
#include <thread>
#include <vector>

#include "link_test_support.h"
#include "support/loopback_terminal.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;
using testing::SimulatorThread;
using testing::Since;
using testing::TempDir;

// Kept in UTF-8 as the editor shows it; the link hands its answers over in code page 1253, so a
// test converts the answer with Cp1253ToUtf8 before comparing it with this.
constexpr const char* kNoAnswerText = "Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !";

// The 5-second wait is shortened; the read time-outs keep their values.
LinkTimings ShortTimings() {
  LinkTimings timings;
  // Four unanswered writes then take about 1.2 s instead of 20 s.
  timings.answer_wait = milliseconds(300);
  return timings;
}

// The pieces go to the simulator as they stand, without SplitPieces, so an end byte must be
// written here as the real byte "\x04".
ecrsim::SimOptions Answering(const std::string& match, std::vector<std::string> pieces) {
  ecrsim::SimOptions options;
  options.answers.push_back({match, std::move(pieces)});
  return options;
}

// A link already opened on a running simulator. Unless told otherwise it uses the short answer
// wait and the simulator's default options, under which an ordinary command is acknowledged.
class LinkOnSimulator {
 public:
  explicit LinkOnSimulator(ecrsim::SimOptions options = {}, LinkTimings timings = ShortTimings())
      : sim(std::move(options)), link(timings, dir.File("delay.inf")) {
    // A constructor cannot use the ASSERT macros, which return from the function; the exception
    // fails the test before it can run on a port that did not open.
    if (!link.OpenPort(sim.path(), "9600").ok()) throw std::runtime_error("cannot open " + sim.path());
  }
  // The order of the members matters: the link's constructor uses the directory, so that must
  // exist first. Destruction runs the other way, so the link goes while the terminal and the
  // directory are still there.
  TempDir dir;
  SimulatorThread sim;
  SerialLink link;
};

struct ExchangeCase {
  const char* name;
  const char* answer;        // the simulator's answer to "KXST", "|" between pieces
  const char* answer_after;  // UTF-8
  ExchangeResult result;
  // The register's own number after "DE", or 0 when the answer bears none.
  std::int16_t error;
  ExchangeShown shown;
};

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

// Runs one command against one prepared answer and checks every part of the outcome, so a row
// fixes how the text, the number and what is to be shown go together.
TEST_P(ExchangeTest, OutcomeOfTheAnswer) {
  const ExchangeCase& c = GetParam();
  ecrsim::SimOptions options;
  options.answers.push_back({"KXST", ecrsim::SplitPieces(c.answer)});
  LinkOnSimulator t(options);
  const ExchangeOutcome outcome = t.link.Exchange("KXST");

  EXPECT_EQ(Cp1253ToUtf8(outcome.answer), c.answer_after);
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.error, c.error);
  // The register's number goes only to callers that show failures. For "DE2" the error is 2, yet a
  // silent caller still reads 0.
  EXPECT_EQ(outcome.silent_error, 0);
  EXPECT_EQ(outcome.shown, c.shown);
  EXPECT_EQ(outcome.writes, 1);
  EXPECT_GT(outcome.round_trip, std::chrono::microseconds(0)) << "measured on the steady clock";
  EXPECT_EQ(t.sim.Commands(), std::vector<std::string>{"KXST"}) << "one write, no retry";
}

// "\\x04" is four characters here, which SplitPieces turns into the end byte. A "DE" answer needs
// no end byte, as the marker completes it. A known number is replaced by its text (DE2), an
// unknown one keeps the raw answer (DE11), and words after the number are ignored (DE5 12 7 gives
// 5). "DEAB" has no number, so it counts as acknowledged with error 0, but is still marked to be
// shown.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExchangeTest,
    ::testing::Values(ExchangeCase{"eot_after_text", "00 OK\\x04", "00 OK",
                                   ExchangeResult::kAcknowledged, 0, ExchangeShown::kNothing},
                      ExchangeCase{"eot_with_carriage_returns", "\\r\\x04\\r", "",
                                   ExchangeResult::kAcknowledged, 0, ExchangeShown::kNothing},
                      ExchangeCase{"DE2", "DE2", "Τέλος Χαρτιού !", ExchangeResult::kRefused, 2,
                                   ExchangeShown::kRegisterAnswer},
                      ExchangeCase{"DE7_two_lines", "DE7",
                                   "Πρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !",
                                   ExchangeResult::kRefused, 7, ExchangeShown::kRegisterAnswer},
                      ExchangeCase{"DE11_unknown", "DE11\\x04", "DE11", ExchangeResult::kRefused, 11,
                                   ExchangeShown::kRegisterAnswer},
                      ExchangeCase{"DE5_more_words", "DE5 12 7", "Λάθος Εισαγωγή Ποσού / Ποσοστού !",
                                   ExchangeResult::kRefused, 5, ExchangeShown::kRegisterAnswer},
                      ExchangeCase{"DE_letters", "DEAB\\x04", "DEAB", ExchangeResult::kAcknowledged, 0,
                                   ExchangeShown::kRegisterAnswer}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Exchange, NoAnswerWritesFourTimesThenTellsOfNoAnswer) {
  ecrsim::SimOptions options;
  // Far more than the four writes the link makes, so the register stays silent for the whole
  // exchange.
  options.silent_first = 100;
  LinkOnSimulator t(options);
  auto start = std::chrono::steady_clock::now();
  const ExchangeOutcome outcome = t.link.Exchange("KXCL");

  // Each of the four writes waits out its 300 ms, 1200 ms together. Only the lower bound is
  // checked, because a busy machine can stretch real time.
  EXPECT_GE(Since(start), milliseconds(4 * 300));
  EXPECT_EQ(outcome.result, ExchangeResult::kUnanswered);
  EXPECT_EQ(outcome.error, -4);
  // Unlike a register's error number, a time-out reaches silent callers too.
  EXPECT_EQ(outcome.silent_error, -4);
  EXPECT_EQ(Cp1253ToUtf8(outcome.answer), kNoAnswerText);
  EXPECT_EQ(outcome.shown, ExchangeShown::kNoAnswerMessage);
  EXPECT_EQ(outcome.writes, 4);
  EXPECT_EQ(t.sim.Commands(), std::vector<std::string>(4, "KXCL"));
}

TEST(Exchange, AnswerSplitWithMarkerFirstCompletesEarlyAndTheRestStartsTheNextAnswer) {
  ecrsim::SimOptions options = Answering("KXST", {"DE", "2\x04"});
  // The pause must be longer than the 20 ms gap that ends a read, or both pieces would arrive as
  // one "DE2". It must also outlast the start of the second exchange: bytes already waiting before
  // a write are dropped as stale, and "2" would then be lost.
  options.piece_pause = milliseconds(150);
  LinkOnSimulator t(options);
  ExchangeOutcome outcome = t.link.Exchange("KXST");
  EXPECT_EQ(outcome.answer, "DE");  // complete on the marker, before the number came
  EXPECT_EQ(outcome.silent_error, 0);

  outcome = t.link.Exchange("KXCL");
  EXPECT_EQ(outcome.answer, "2");  // the rest of the first answer, up to its end byte
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.silent_error, 0);
  // The exchange ended on bytes that were already on their way, so the
  // simulator may not have read the second command yet.
  const auto start = std::chrono::steady_clock::now();
  // Polling lets a quick run go on at once, and the 5 s limit turns a lost command into a failed
  // check below instead of an endless loop.
  while (t.sim.Commands().size() < 2 && Since(start) < milliseconds(5000))
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(t.sim.Commands(), (std::vector<std::string>{"KXST", "KXCL"}));
}

TEST(Exchange, GreekCommandBytesReachTheRegisterUnchanged) {
  LinkOnSimulator t;
  // The letter A is written \x41 because a hex escape takes all the hex digits that follow:
  // "\x85A" would be read as one escape, too large for a char. Bytes from 0x80 up also show that
  // the line passes all eight bits.
  std::string command = "KX150R2\x85\x41\x88\x41 \x8A\x8D";  // register codes of ΓΑΛΑ ΠΩ
  EXPECT_EQ(t.link.Exchange(command).result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(t.sim.Commands(), std::vector<std::string>{command});
}

struct PieceCase {
  const char* name;
  // Length of the command itself, without the carriage return that Exchange adds.
  std::size_t length;
  // True sends through Exchange, false through WritePort, which adds nothing.
  bool through_send_command;
  // The size of each write expected on the port, in order.
  std::vector<std::size_t> writes;
};

class WritePieceTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(WritePieceTest, WritesInPiecesOf255) {
  const PieceCase& c = GetParam();
  TempDir dir;
  SimulatorThread sim;
  // The recording port fills this list while the link works, so it is declared before the link and
  // outlives it.
  std::vector<std::size_t> sizes;
  SerialLink link(ShortTimings(), dir.File("delay.inf"),
                  std::make_unique<testing::RecordingPort>(sizes));
  ASSERT_EQ(link.OpenPort(sim.path(), "9600").result, 0);

  std::string command = "KXCO ";
  // The filling starts after the five characters of "KXCO " and runs through the alphabet. As 255
  // is not a multiple of 26, a lost or swapped piece changes the text and not only its length.
  for (std::size_t i = command.size(); i < c.length; ++i) command += static_cast<char>('A' + i % 26);
  if (c.through_send_command) {
    EXPECT_EQ(link.Exchange(command).error, 0);
    EXPECT_EQ(sim.Commands(), std::vector<std::string>{command});
  } else {
    std::int16_t count = link.WritePort(command);
    // The returned count holds only for a command that fits one piece. For 600 bytes it is 0,
    // although the sizes below show that all of them were written.
    EXPECT_EQ(count, c.length > 255 ? 0 : static_cast<std::int16_t>(c.length));
  }
  EXPECT_EQ(sizes, c.writes);
}

// The rows sit on both sides of the 255-byte limit. With its carriage return, a command of 600
// makes 601 bytes, 255 + 255 + 91, and one of 254 makes exactly one full piece.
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
  SimulatorThread sim;
  SerialLink link(LinkTimings{}, dir.File("delay.inf"));  // the programs' time-outs
  ASSERT_EQ(link.OpenPort(sim.path(), "9600").result, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.ReadPort(), "");
  // 256 ms is how long a read waits for a first byte. A silent line ends in an empty text, not in
  // an error.
  EXPECT_GE(Since(start), milliseconds(256));
}

TEST(OpenPort, MissingPortFailsWithItsMessageAndCountsAsOpenUntilClosed) {
  TempDir dir;
  SerialLink link(ShortTimings(), dir.File("delay.inf"));
  std::string port = dir.File("no-such-tty");
  const PortOpening opening = link.OpenPort(port, "9600");
  EXPECT_EQ(opening.result, -1);
  // The answer holds the short text in code page 1253, while the message below is UTF-8 and adds
  // the device and the system's reason.
  EXPECT_EQ(opening.answer, Utf8ToCp1253("Πρόβλημα στην Θύρα :") + port);
  EXPECT_EQ(opening.message, "Πρόβλημα στην Θύρα :" + port + "\r\rΗ συσκευή " + port +
                                 " δεν ανοίγει: No such file or directory.");
  EXPECT_NE(opening.reason.find(port), std::string::npos) << opening.reason;
  // A failed opening still has to be closed: PortOpen tells that the link is in use, and State
  // tells that the port does not work.
  EXPECT_TRUE(link.PortOpen());
  EXPECT_EQ(link.State(), SerialLink::PortState::Failed);
  link.ClosePort();
  EXPECT_FALSE(link.PortOpen());
}

TEST(OpenPort, PortNameFromTheEnvironment) {
  SimulatorThread sim;
  ::setenv("ERMOLUX_COM4", sim.path().c_str(), 1);
  TempDir dir;
  SerialLink link(ShortTimings(), dir.File("delay.inf"));
  // The name is looked up during the opening only. The variable is removed right after it, so that
  // no later test sees it, and the exchange below runs on the port already open.
  const PortOpening opening = link.OpenPort("COM4", "9600");
  ::unsetenv("ERMOLUX_COM4");
  EXPECT_EQ(opening.result, 0);
  EXPECT_EQ(opening.answer, "");
  EXPECT_EQ(opening.message, "");
  EXPECT_EQ(link.Exchange("KXCL").error, 0);
}

struct SetUpCase {
  const char* name;
  const char* baud;
  // 0, or -2 when the baud text is refused.
  std::int16_t result;
  speed_t speed_after;  // the line's speed afterwards; it was 1200 before
};

class SetUpTest : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUpTest, BaudTextSetsTheLineOrFailsLeavingThePortOpen) {
  const SetUpCase& c = GetParam();
  SimulatorThread sim;
  // A descriptor of the test's own, opened first, to look at the line.
  int watcher = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY);
  // The watcher comes before the link because the link takes the port for itself, and a later
  // opening could be refused.
  ASSERT_GE(watcher, 0);
  TempDir dir;
  SerialLink link(ShortTimings(), dir.File("delay.inf"));
  // Gives the line a known speed that none of the accepted rows uses. A refused baud text must
  // leave exactly this 1200 behind, and an accepted one must visibly change it.
  ASSERT_EQ(link.OpenPort(sim.path(), "1200").result, 0);
  link.ClosePort();

  const PortOpening opening = link.OpenPort(sim.path(), c.baud);
  EXPECT_EQ(opening.result, c.result);
  termios line{};
  // Line settings belong to the terminal and not to a descriptor, so the watcher reads what the
  // link has set through its own.
  ASSERT_EQ(::tcgetattr(watcher, &line), 0);
  EXPECT_EQ(::cfgetospeed(&line), c.speed_after);
  // Holds for refused baud texts as well: -2 reports the setting, while the port itself did open.
  EXPECT_EQ(link.State(), SerialLink::PortState::Open);
  if (c.result == 0) {
    EXPECT_EQ(opening.answer, "");
    EXPECT_EQ(opening.message, "");
  } else {
    EXPECT_EQ(opening.answer, Utf8ToCp1253("Πρόβλημα στο Set-Up τής Θύρας :") + sim.path());
    EXPECT_EQ(opening.message, "Πρόβλημα στο Set-Up τής Θύρας :" + sim.path() + "\r\rΟ ρυθμός \"" +
                                   std::string(c.baud) +
                                   "\" δεν είναι ταχύτητα σειριακής θύρας (9600, 4800, 2400, 1200).");
    // Still open: the exchange works on the old line settings.
    EXPECT_EQ(link.Exchange("KXCL").error, 0);
  }
  ::close(watcher);
}

// "96OO" ends in two capital letters O, and 9601 is a proper number but no line speed; both must
// fail in the same way as an empty text.
INSTANTIATE_TEST_SUITE_P(Bauds, SetUpTest,
                         ::testing::Values(SetUpCase{"r9600", "9600", 0, B9600},
                                           SetUpCase{"r4800", "4800", 0, B4800},
                                           SetUpCase{"letters", "96OO", -2, B1200},
                                           SetUpCase{"empty", "", -2, B1200},
                                           SetUpCase{"not_a_rate", "9601", -2, B1200}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ClosePort, TwiceDoesNothingTheSecondTimeAndThePortOpensAgain) {
  SimulatorThread sim;
  TempDir dir;
  SerialLink link(ShortTimings(), dir.File("delay.inf"));
  SerialLink other(ShortTimings(), dir.File("delay.inf"));
  ASSERT_EQ(link.OpenPort(sim.path(), "9600").result, 0);
  EXPECT_EQ(other.OpenPort(sim.path(), "9600").result, -1);  // exclusive
  // The refused link counts as open too, so it is closed before it tries again below.
  other.ClosePort();
  link.ClosePort();
  EXPECT_FALSE(link.PortOpen());
  link.ClosePort();
  EXPECT_FALSE(link.PortOpen());
  EXPECT_EQ(link.State(), SerialLink::PortState::Closed);
  // Succeeds only if the first link's closing really gave up its exclusive hold.
  EXPECT_EQ(other.OpenPort(sim.path(), "9600").result, 0);
  EXPECT_EQ(other.Exchange("KXCL").result, ExchangeResult::kAcknowledged);
}

TEST(ClosePort, SimulatorKeepsTheTerminalAcrossReopenings) {
  SimulatorThread sim;
  TempDir dir;
  SerialLink link(ShortTimings(), dir.File("delay.inf"));
  for (int tick = 0; tick < 5; ++tick) {
    ASSERT_EQ(link.OpenPort(sim.path(), "9600").result, 0);
    EXPECT_EQ(link.Exchange("KXCL").error, 0);
    link.ClosePort();
  }
  // One simulator saw all five commands. On Linux, reading a pseudo-terminal's master side fails
  // while nobody holds the other side open, so each closing is a moment the simulator has to
  // survive.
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
  // Written after the link has opened its port: the pause is looked up after each command, not
  // once at the start.
  if (c.delay_file) t.dir.Write("delay.inf", *c.delay_file);
  auto start = std::chrono::steady_clock::now();
  t.link.Exchange("KXCL");
  // The leave command is not waited for, so the time it adds is its pause alone.
  t.link.Exchange("KX794ST");  // the pause follows this one too
  EXPECT_GE(Since(start), c.at_least);
}

// Two commands with 250 ms each make the 500 ms; a pause after only one of them would fall short.
// The line end after the number is accepted.
INSTANTIATE_TEST_SUITE_P(Files, DelayFileTest,
                         ::testing::Values(PauseCase{"number_250", std::string("250\r\n"),
                                                     milliseconds(500)}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceGone, HangUpOfTheOtherSideStopsTheExchangeAtOnce) {
  LoopbackTerminal peer;
  ASSERT_FALSE(peer.path().empty());
  const std::string& device = peer.path();
  TempDir dir;
  // In order: the wait for an answer, the gap that ends a read, and the longest wait for a first
  // byte.
  SerialLink link(LinkTimings{milliseconds(100), milliseconds(20), milliseconds(30)},
                  dir.File("delay.inf"));
  ASSERT_EQ(link.OpenPort(device, "9600").result, 0);
  EXPECT_FALSE(link.DeviceGone());
  // This read times out without a byte, which must be told apart from the hang-up that follows.
  EXPECT_EQ(link.ReadPort(), "");
  EXPECT_FALSE(link.DeviceGone()) << "a silent line is not a lost device";

  peer.HangUp();  // the device goes away
  const auto start = std::chrono::steady_clock::now();
  const ExchangeOutcome outcome = link.Exchange("KXCL");
  // 100 ms is one whole answer wait, so staying below it shows that not even the first wait was
  // served.
  EXPECT_LT(Since(start), milliseconds(100)) << "no wait for an answer";
  EXPECT_TRUE(link.DeviceGone());
  EXPECT_EQ(outcome.error, kDeviceGone);
  EXPECT_EQ(outcome.result, ExchangeResult::kUnsent) << "the hung-up line took no byte";
  EXPECT_EQ(outcome.writes, 0);
  EXPECT_EQ(outcome.shown, ExchangeShown::kNothing) << "the caller tells the operator";
  // Losing the device does not close the port. The link stays open and keeps reporting the loss
  // until ClosePort, which clears it.
  EXPECT_EQ(link.State(), SerialLink::PortState::Open);
  link.ClosePort();
  EXPECT_FALSE(link.DeviceGone());
}

// Between jobs the link looks at the line: a device unplugged while nothing
// was sent is seen before a job starts, and the next command is not written.
TEST(DeviceGone, HangUpBetweenExchangesIsSeenBeforeTheNextCommand) {
  LoopbackTerminal peer;
  ASSERT_FALSE(peer.path().empty());
  const std::string& device = peer.path();
  TempDir dir;
  SerialLink link(LinkTimings{milliseconds(100), milliseconds(20), milliseconds(30)},
                  dir.File("delay.inf"));
  ASSERT_EQ(link.OpenPort(device, "9600").result, 0);
  EXPECT_FALSE(link.DeviceGone());
  peer.HangUp();
  // No read or write comes between the hang-up and this call, so DeviceGone has to look at the
  // line itself instead of repeating what an exchange found.
  EXPECT_TRUE(link.DeviceGone());
  const ExchangeOutcome outcome = link.Exchange("KXCL");
  EXPECT_EQ(outcome.result, ExchangeResult::kUnsent);
  EXPECT_EQ(outcome.writes, 0);
}

}  // namespace
}  // namespace ermolux
