// The command exchange on a scripted port and a fake clock: retries, time
// outs, split answers, answers of the end byte alone and error answers, with
// the programs' own timings, in no time. The link shows nothing: each case
// looks at the outcome it returns.
#include "link/serial_link.h"
#include "link/port_list.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/scripted_port.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;
using testing::AnswerPiece;
using testing::FakeClock;
using testing::Immediate;
using testing::ScratchDir;
using testing::ScriptedAnswer;
using testing::ScriptedPort;

constexpr const char* kNoAnswerText = "Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !";

// One wait for an answer with the programs' timings: reads of 256 ms, the
// last one cut at the end of the 5 s.
constexpr milliseconds kOneWait{5000};
// On a port that failed to open every read takes its whole time.
constexpr milliseconds kFailedPortWait = 20 * milliseconds(256);

// A link on a scripted port, opened, with the programs' timings unless told.
class ScriptedLink {
 public:
  explicit ScriptedLink(
      LinkTimings timings = {}, PauseSource pause = [] { return std::nullopt; })
      : link(timings, Parts(std::move(pause))) {}

  std::int16_t Open(const std::string& port_name = "/dev/ttyS0", const std::string& baud = "9600") {
    return link.OpenPort(port_name, baud).result;
  }

  FakeClock clock;
  ScriptedPort* port = nullptr;  // owned by the link
  SerialLink link;

 private:
  LinkParts Parts(PauseSource pause) {
    auto owned = std::make_unique<ScriptedPort>(clock);
    port = owned.get();
    return LinkParts{std::move(owned), &clock, std::move(pause)};
  }
};

// The pieces of an answer written "a|b|c", each 0 ms after the one before.
ScriptedAnswer Pieces(const std::string& text) {
  ScriptedAnswer answer;
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = text.find('|', start);
    answer.push_back({milliseconds(0), text.substr(start, bar - start)});
    if (bar == std::string::npos) return answer;
    start = bar + 1;
  }
}

struct ExchangeCase {
  const char* name;
  const char* answer;        // the register's answer to "KXST", "|" between pieces
  const char* answer_after;  // UTF-8
  ExchangeResult result;
  std::int16_t error;         // LastError of a caller that shows failures
  std::int16_t silent_error;  // LastError of a silent caller
  ExchangeShown shown;
};

class ScriptedExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ScriptedExchangeTest, OutcomeOfTheAnswer) {
  const ExchangeCase& c = GetParam();
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  t.port->Then(Pieces(c.answer));
  const ExchangeOutcome outcome = t.link.Exchange("KXST");

  EXPECT_EQ(Cp1253ToUtf8(outcome.answer), c.answer_after);
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.error, c.error);
  EXPECT_EQ(outcome.silent_error, c.silent_error);
  EXPECT_EQ(outcome.LastError(false), c.error);
  EXPECT_EQ(outcome.LastError(true), c.silent_error);
  EXPECT_EQ(outcome.shown, c.shown);
  EXPECT_EQ(outcome.writes, 1);
  EXPECT_EQ(t.port->Commands(), std::vector<std::string>{"KXST"}) << "one write, no retry";
  EXPECT_LT(t.clock.Elapsed(), milliseconds(5000)) << "the answer ended the wait";
}

constexpr auto kAcknowledged = ExchangeResult::kAcknowledged;
constexpr auto kRefused = ExchangeResult::kRefused;
constexpr auto kNothing = ExchangeShown::kNothing;
constexpr auto kRegisterAnswer = ExchangeShown::kRegisterAnswer;

INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptedExchangeTest,
    ::testing::Values(
        ExchangeCase{"eot_after_text", "00 OK\x04", "00 OK", kAcknowledged, 0, 0, kNothing},
        ExchangeCase{"eot_only", "\x04", "", kAcknowledged, 0, 0, kNothing},
        ExchangeCase{"eot_with_carriage_returns", "\r\x04\r", "", kAcknowledged, 0, 0, kNothing},
        ExchangeCase{"text_split_before_eot", "00| OK|\x04", "00 OK", kAcknowledged, 0, 0, kNothing},
        ExchangeCase{"DE2", "DE2", "Τέλος Χαρτιού !", kRefused, 2, 0, kRegisterAnswer},
        ExchangeCase{"DE2_split_after_marker", "D|E2", "Τέλος Χαρτιού !", kRefused, 2, 0,
                     kRegisterAnswer},
        ExchangeCase{"DE7_two_lines", "DE7", "Πρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !",
                     kRefused, 7, 0, kRegisterAnswer},
        ExchangeCase{"DE00", "DE00", "DE00", kAcknowledged, 0, 0, kNothing},
        ExchangeCase{"DE05_unknown", "DE05", "DE05", kRefused, 5, 0, kRegisterAnswer},
        ExchangeCase{"DE11_unknown", "DE11\x04", "DE11", kRefused, 11, 0, kRegisterAnswer},
        ExchangeCase{"de2_small_letters", "de2\x04", "de2", kAcknowledged, 0, 0, kRegisterAnswer},
        ExchangeCase{"DE5_more_words", "DE5 12 7", "Λάθος Εισαγωγή Ποσού / Ποσοστού !", kRefused, 5, 0,
                     kRegisterAnswer},
        ExchangeCase{"DE_alone", "DE", "DE", kAcknowledged, 0, 0, kRegisterAnswer},
        ExchangeCase{"DE_letters", "DEAB\x04", "DEAB", kAcknowledged, 0, 0, kRegisterAnswer}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScriptedExchange, NoAnswerWritesFourTimesThenTellsOfNoAnswer) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  const ExchangeOutcome outcome = t.link.Exchange("KXCL");

  EXPECT_EQ(t.clock.Elapsed(), 4 * kOneWait);
  EXPECT_EQ(outcome.result, ExchangeResult::kUnanswered);
  EXPECT_EQ(outcome.error, -4);
  EXPECT_EQ(outcome.silent_error, -4);
  EXPECT_EQ(Cp1253ToUtf8(outcome.answer), kNoAnswerText);
  EXPECT_EQ(outcome.shown, ExchangeShown::kNoAnswerMessage);
  EXPECT_EQ(outcome.writes, 4);
  EXPECT_EQ(outcome.round_trip, std::chrono::microseconds(0));
  EXPECT_EQ(t.port->Commands(), std::vector<std::string>(4, "KXCL"));
}

// An answer that begins after a wait timed out: a caller that shows failures
// takes the register's number (or keeps the -4 of the time-out when the
// answer bears no "DE"); a silent one keeps the -4.
struct AfterTimeOutCase {
  const char* name;
  ScriptedAnswer first;   // the answer to the first write
  ScriptedAnswer second;  // the answer to the second write
  LinkTimings timings;
  const char* answer_after;  // UTF-8
  ExchangeResult result;
  std::int16_t error;
  std::int16_t silent_error;
};

class AfterTimeOutTest : public ::testing::TestWithParam<AfterTimeOutCase> {};

TEST_P(AfterTimeOutTest, ShownAndSilentCallersReadLastErrorApart) {
  const AfterTimeOutCase& c = GetParam();
  ScriptedLink t(c.timings);
  ASSERT_EQ(t.Open(), 0);
  t.port->Then(c.first).Then(c.second);
  const ExchangeOutcome outcome = t.link.Exchange("KXST");
  EXPECT_EQ(Cp1253ToUtf8(outcome.answer), c.answer_after);
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.error, c.error);
  EXPECT_EQ(outcome.silent_error, c.silent_error);
  EXPECT_EQ(outcome.shown, ExchangeShown::kRegisterAnswer);
  EXPECT_EQ(outcome.writes, 2);
}

// A carriage return alone comes after the first wait has ended; the answer
// to the second write completes the command (the carriage return is dropped).
constexpr LinkTimings kShortWait{milliseconds(300), milliseconds(20), milliseconds(256)};

INSTANTIATE_TEST_SUITE_P(Answers, AfterTimeOutTest,
                         ::testing::Values(AfterTimeOutCase{"register_error",
                                                            {{milliseconds(400), "\r"}},
                                                            Immediate("DE2"),
                                                            kShortWait,
                                                            "Τέλος Χαρτιού !",
                                                            ExchangeResult::kRefused,
                                                            2,
                                                            -4},
                                           AfterTimeOutCase{"DE_alone",
                                                            {{milliseconds(400), "\r"}},
                                                            Immediate("DE"),
                                                            kShortWait,
                                                            "DE",
                                                            ExchangeResult::kAcknowledged,
                                                            0,
                                                            -4}),
                         [](const auto& row) { return std::string(row.param.name); });

struct RetryCase {
  const char* name;
  int silent_writes;  // writes the register ignores before it answers
  std::int16_t last_error;
};

class RetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryTest, AnswerAfterSilentWritesSucceedsUpToTheFourthWrite) {
  const RetryCase& c = GetParam();
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  for (int i = 0; i < c.silent_writes; ++i) t.port->Then({});
  t.port->Then(Immediate("\x04"));
  const ExchangeOutcome outcome = t.link.Exchange("KXCL");
  int writes = std::min(c.silent_writes + 1, 4);
  EXPECT_EQ(t.port->Commands(), std::vector<std::string>(static_cast<std::size_t>(writes), "KXCL"));
  EXPECT_EQ(outcome.writes, writes);
  EXPECT_EQ(outcome.error, c.last_error);
  EXPECT_EQ(outcome.silent_error, c.last_error);
  if (c.last_error == 0) {
    EXPECT_EQ(outcome.result, ExchangeResult::kAcknowledged);
    EXPECT_EQ(outcome.answer, "");
    // A command written again waits up to two answer waits after its last
    // write for an answer to each write.
    EXPECT_EQ(t.clock.Elapsed(),
              c.silent_writes * kOneWait + (c.silent_writes > 0 ? 2 * kOneWait : milliseconds(0)));
    EXPECT_EQ(outcome.answers, 1) << "one answer: keyed once";
    EXPECT_FALSE(outcome.PossiblyKeyedTwice());
  } else {
    EXPECT_EQ(outcome.result, ExchangeResult::kUnanswered);
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, RetryTest,
                         ::testing::Values(RetryCase{"first", 0, 0}, RetryCase{"second", 1, 0},
                                           RetryCase{"fourth", 3, 0},
                                           RetryCase{"fifth_too_late", 4, -4}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ScriptedExchange, AnswerJustBeforeTheWaitEndsCounts) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  // The last read of the wait starts at 4864 ms; a byte at 4990 ms ends it.
  t.port->Then({{milliseconds(4990), "\x04"}});
  const ExchangeOutcome outcome = t.link.Exchange("KXCL");
  EXPECT_EQ(outcome.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.writes, 1);
  EXPECT_EQ(outcome.round_trip, std::chrono::microseconds(4990 * 1000));
  EXPECT_EQ(t.port->Commands().size(), 1u);
}

TEST(ScriptedExchange, AnswerSplitWithMarkerFirstCompletesEarlyAndTheRestStartsTheNextAnswer) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  t.port->Then({{milliseconds(0), "DE"}, {milliseconds(150), "2\x04"}});
  ExchangeOutcome outcome = t.link.Exchange("KXST");
  EXPECT_EQ(outcome.answer, "DE");  // complete on the marker, before the number came
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.silent_error, 0);

  outcome = t.link.Exchange("KXCL");
  EXPECT_EQ(outcome.answer, "2");  // the rest of the first answer, up to its end byte
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.silent_error, 0);
  EXPECT_EQ(t.port->Commands(), (std::vector<std::string>{"KXST", "KXCL"}));
}

TEST(ScriptedExchange, AnswerAsTheWaitEndsIsTheAnswer) {
  // Reads may be long (1500 ms), but the last one of the 300 ms wait ends
  // with it; the end byte that comes just then is the answer, and the
  // command is not written again.
  ScriptedLink t(LinkTimings{milliseconds(300), milliseconds(20), milliseconds(1500)});
  ASSERT_EQ(t.Open(), 0);
  t.port->AnswerOtherwise({{milliseconds(300), "\x04"}});
  ExchangeOutcome outcome = t.link.Exchange("KXCL");
  EXPECT_EQ(t.clock.Elapsed(), milliseconds(300));
  EXPECT_EQ(outcome.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.silent_error, 0);
  EXPECT_EQ(outcome.writes, 1);
  EXPECT_EQ(outcome.answers, 1);
  EXPECT_EQ(t.port->Commands(), std::vector<std::string>{"KXCL"});
}

// The register's answers come late, after the command was written again: no
// answer is ever taken for another write or another command, and a command
// answered more than once is reported as possibly keyed twice. The wait is
// 1000 ms; each answer comes `delay` after the write it answers, except
// where the register ignores a write.
struct LateAnswerCase {
  const char* name;
  milliseconds delay;
  int ignored_writes;  // the register loses the first writes (line noise)
  int writes;
  int answers;
};

class LateAnswerTest : public ::testing::TestWithParam<LateAnswerCase> {};

TEST_P(LateAnswerTest, EveryAnswerBelongsToTheWriteItFollows) {
  const LateAnswerCase& c = GetParam();
  ScriptedLink t(LinkTimings{milliseconds(1000), milliseconds(20), milliseconds(100)});
  ASSERT_EQ(t.Open(), 0);
  for (int i = 0; i < c.ignored_writes; ++i) t.port->Then({});
  t.port->AnswerOtherwise({{c.delay, "\x04"}});
  const ExchangeOutcome first = t.link.Exchange("KX100H1");
  EXPECT_EQ(first.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(first.writes, c.writes);
  EXPECT_EQ(first.answers, c.answers);
  EXPECT_EQ(first.PossiblyKeyedTwice(), c.answers > 1);
  EXPECT_EQ(t.port->Commands(), std::vector<std::string>(static_cast<std::size_t>(c.writes), "KX100H1"));

  // The next command waits for an answer of its own: none of the first
  // command's answers is taken for it.
  t.port->ForgetCommands();
  t.port->AnswerOtherwise({{milliseconds(300), "\x04"}});
  const auto before = t.clock.Now();
  const ExchangeOutcome next = t.link.Exchange("KX200H1");
  EXPECT_EQ(next.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(next.writes, 1);
  EXPECT_EQ(next.answers, 1);
  EXPECT_GE(t.clock.Now() - before, milliseconds(300)) << "its own answer, not a late one";
}

INSTANTIATE_TEST_SUITE_P(
    Delays, LateAnswerTest,
    ::testing::Values(LateAnswerCase{"within_the_wait", milliseconds(800), 0, 1, 1},
                      LateAnswerCase{"just_after_the_wait", milliseconds(1100), 0, 2, 2},
                      LateAnswerCase{"nearly_two_waits", milliseconds(1900), 0, 2, 2},
                      LateAnswerCase{"first_write_lost", milliseconds(0), 1, 2, 1},
                      LateAnswerCase{"two_writes_lost", milliseconds(200), 2, 3, 1},
                      LateAnswerCase{"late_after_a_lost_write", milliseconds(1100), 1, 3, 2}),
    [](const auto& row) { return std::string(row.param.name); });

// A port through which the program stalls (stopped by a signal, a paused
// machine) during one read: the clock jumps, and the read returns empty
// although the answer has arrived meanwhile.
class StallingPort : public testing::ScriptedPort {
 public:
  StallingPort(FakeClock& clock, int stall_at_read, milliseconds stall)
      : ScriptedPort(clock), clock_(clock), stall_at_read_(stall_at_read), stall_(stall) {}
  std::size_t Read(char* data, std::size_t size, const ReadTimeouts& timeouts) override {
    if (++reads_ == stall_at_read_) {
      clock_.AdvanceTo(clock_.Now() + stall_);
      return 0;
    }
    return ScriptedPort::Read(data, size, timeouts);
  }

 private:
  FakeClock& clock_;
  int stall_at_read_;
  milliseconds stall_;
  int reads_ = 0;
};

TEST(ScriptedExchange, AnAnswerThatCameWhileTheProgramWasStoppedIsTheAnswer) {
  FakeClock clock;
  // Read 1 is the check for stale bytes before the write; the stall falls
  // in the first read of the wait, for three times the wait.
  auto owned = std::make_unique<StallingPort>(clock, 2, milliseconds(15000));
  StallingPort* port = owned.get();
  SerialLink link(LinkTimings{}, LinkParts{std::move(owned), &clock, [] { return std::nullopt; }});
  ASSERT_EQ(link.OpenPort("/dev/ttyS0", "9600").result, 0);
  port->AnswerOtherwise({{milliseconds(50), "\x04"}});
  const ExchangeOutcome outcome = link.Exchange("KX100H1");
  EXPECT_EQ(outcome.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(outcome.writes, 1) << "not written again";
  EXPECT_EQ(outcome.answers, 1);
  EXPECT_EQ(port->Commands(), std::vector<std::string>{"KX100H1"});
}

TEST(ScriptedExchange, BytesThatCameBeforeTheWriteAnswerNoCommand) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  // The answer to "KXCL" comes in two parts: the register's late second
  // answer has arrived before "KXST" is written.
  t.port->Then({{milliseconds(0), "\x04"}, {milliseconds(100), "\x04"}});
  t.port->Then({{milliseconds(400), "\x04"}});
  EXPECT_EQ(t.link.Exchange("KXCL").answers, 1);
  t.clock.SleepFor(milliseconds(200));
  const auto before = t.clock.Now();
  const ExchangeOutcome outcome = t.link.Exchange("KXST");
  EXPECT_EQ(outcome.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(outcome.round_trip, std::chrono::microseconds(400 * 1000)) << "its own answer";
  EXPECT_GE(t.clock.Now() - before, milliseconds(400));
}

TEST(ScriptedExchange, LeaveCommandIsWrittenOnceWithoutWaiting) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  const ExchangeOutcome outcome = t.link.Exchange("KX794ST");
  EXPECT_EQ(outcome.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(outcome.answer, "");
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.shown, ExchangeShown::kNothing);
  EXPECT_EQ(outcome.writes, 1);
  EXPECT_EQ(outcome.round_trip, std::chrono::microseconds(0));
  EXPECT_EQ(t.clock.Elapsed(), milliseconds(0));
  EXPECT_EQ(t.port->Commands(), std::vector<std::string>{"KX794ST"});
}

TEST(ScriptedExchange, ErrorAnswerClearsTheErrorOfTheCommandBefore) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  t.port->Then(Immediate("DE2")).Then(Immediate("\x04"));
  ExchangeOutcome outcome = t.link.Exchange("KXST");
  EXPECT_EQ(outcome.error, 2);
  EXPECT_EQ(outcome.silent_error, 0);  // silent: the number is not kept
  outcome = t.link.Exchange("KXST");
  EXPECT_EQ(outcome.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(t.link.CommandsSent(), 2u);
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
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  t.port->AnswerOtherwise(Immediate("\x04"));
  std::string command = "KXCO ";
  for (std::size_t i = command.size(); i < c.length; ++i) command += static_cast<char>('A' + i % 26);
  if (c.through_send_command) {
    const ExchangeOutcome outcome = t.link.Exchange(command);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.writes, 1);
    EXPECT_EQ(t.port->Commands(), std::vector<std::string>{command});
  } else {
    std::int16_t count = t.link.WritePort(command);
    EXPECT_EQ(count, c.length > 255 ? 0 : static_cast<std::int16_t>(c.length));
  }
  EXPECT_EQ(t.port->WriteSizes(), c.writes);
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

TEST(ScriptedWritePort, EmptyCommandWritesNothing) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(t.link.WritePort(""), 0);
  EXPECT_TRUE(t.port->WriteSizes().empty());
}

TEST(ScriptedReadPort, SilentLineGivesAnEmptyTextAfterTheReadTimeOuts) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  EXPECT_EQ(t.link.ReadPort(), "");
  EXPECT_EQ(t.clock.Elapsed(), milliseconds(256));
}

TEST(ScriptedReadPort, ReadEndsAtTheGapAfterTheLastByte) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  t.port->Then({{milliseconds(10), "DE"}, {milliseconds(15), "2"}, {milliseconds(30), "7"}});
  t.link.WritePort("KXST\r");
  EXPECT_EQ(t.link.ReadPort(), "DE2");  // "7" comes 30 ms after "2", past the 20 ms gap
  EXPECT_EQ(t.clock.Elapsed(), milliseconds(10 + 15 + 20));
  EXPECT_EQ(t.link.ReadPort(), "7");
}

TEST(ScriptedOpenPort, FailureToOpenTellsItsMessageAndEveryExchangeEndsWithoutAnswer) {
  ScriptedLink t;
  t.port->FailOpen(ENOENT);
  const PortOpening opening = t.link.OpenPort("/dev/ttyS0", "9600");
  EXPECT_EQ(opening.result, -1);
  EXPECT_FALSE(opening.ok());
  EXPECT_EQ(opening.answer, Utf8ToCp1253("Πρόβλημα στην Θύρα :") + "/dev/ttyS0");
  EXPECT_EQ(
      opening.message,
      "Πρόβλημα στην Θύρα :/dev/ttyS0\r\rΗ συσκευή /dev/ttyS0 δεν ανοίγει: No such file or directory.");
  EXPECT_EQ(opening.reason, "/dev/ttyS0: No such file or directory");
  EXPECT_TRUE(t.link.PortOpen());
  EXPECT_EQ(t.link.State(), SerialLink::PortState::Failed);
  EXPECT_FALSE(t.link.DeviceGone());

  const ExchangeOutcome outcome = t.link.Exchange("KXCL");
  EXPECT_EQ(outcome.result, ExchangeResult::kUnanswered);
  EXPECT_EQ(outcome.error, -4);
  EXPECT_EQ(Cp1253ToUtf8(outcome.answer), kNoAnswerText);
  EXPECT_EQ(outcome.writes, 0) << "nothing reached a port that failed";
  EXPECT_TRUE(t.port->WriteSizes().empty());
  EXPECT_EQ(t.clock.Elapsed(), 4 * kFailedPortWait);  // a failed port reads as a silent line
}

// The box names the device and the system's reason below the usual text;
// the answer keeps the usual text alone.
struct PortFailureCase {
  const char* name;
  const char* port;
  const char* baud;
  int open_error;  // 0: the opening succeeds
  bool set_line_fails;
  std::int16_t result;
  const char* message;  // the box's text
  const char* reason;   // for the log
};

class PortFailureMessage : public ::testing::TestWithParam<PortFailureCase> {};

TEST_P(PortFailureMessage, NamesTheDeviceAndTheReason) {
  const PortFailureCase& row = GetParam();
  ScriptedLink t;
  if (row.open_error != 0) t.port->FailOpen(row.open_error);
  if (row.set_line_fails) t.port->FailSetLine();
  const PortOpening opening = t.link.OpenPort(row.port, row.baud);
  EXPECT_EQ(opening.result, row.result);
  EXPECT_EQ(Cp1253ToUtf8(opening.answer),
            std::string(row.result == -1 ? "Πρόβλημα στην Θύρα :" : "Πρόβλημα στο Set-Up τής Θύρας :") +
                row.port);
  EXPECT_EQ(opening.message, row.message);
  EXPECT_EQ(opening.reason, row.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortFailureMessage,
    ::testing::Values(
        PortFailureCase{
            "NoSuchDevice", "/dev/ttyUSB3", "9600", ENOENT, false, -1,
            "Πρόβλημα στην Θύρα :/dev/ttyUSB3\r\rΗ συσκευή /dev/ttyUSB3 δεν ανοίγει: No such file or "
            "directory.",
            "/dev/ttyUSB3: No such file or directory"},
        PortFailureCase{
            "HeldByAnotherProgram", "/dev/ttyUSB0", "9600", EBUSY, false, -1,
            "Πρόβλημα στην Θύρα :/dev/ttyUSB0\r\rΗ συσκευή /dev/ttyUSB0 δεν ανοίγει: Device or resource "
            "busy.",
            "/dev/ttyUSB0: Device or resource busy"},
        // A device that is not there has no group to advise.
        PortFailureCase{
            "ForbiddenAndMissing", "/dev/ttyUSB9", "9600", EACCES, false, -1,
            "Πρόβλημα στην Θύρα :/dev/ttyUSB9\r\rΗ συσκευή /dev/ttyUSB9 δεν ανοίγει: Permission denied.",
            "/dev/ttyUSB9: Permission denied"},
        PortFailureCase{"BaudRateUnknown", "/dev/ttyS0", "96OO", 0, false, -2,
                        "Πρόβλημα στο Set-Up τής Θύρας :/dev/ttyS0\r\rΟ ρυθμός \"96OO\" δεν είναι "
                        "ταχύτητα σειριακής "
                        "θύρας (9600, 4800, 2400, 1200).",
                        "baud rate \"96OO\" unknown"},
        PortFailureCase{
            "LineRefused", "/dev/ttyS0", " 9600", 0, true, -2,
            "Πρόβλημα στο Set-Up τής Θύρας :/dev/ttyS0\r\rΗ συσκευή /dev/ttyS0 δεν δέχεται 9600,n,8,1: "
            "Invalid argument.",
            "/dev/ttyS0: Invalid argument"}),
    [](const auto& row) { return std::string(row.param.name); });

// A device the user may not open: after the device and the reason, how to
// fix it, naming the device's group, which the process does not hold.
TEST(ScriptedOpenPort, PermissionDeniedAdvisesTheDevicesGroup) {
  ScratchDir dir;
  const std::string device = dir.File("ttyUSB0");
  std::ofstream(device) << "";
  const UserGroups user = UserGroups::Current();
  const struct group* other = nullptr;
  for (const char* name : {"dialout", "nogroup", "users"}) {
    const struct group* found = ::getgrnam(name);
    if (found == nullptr || found->gr_gid == 0) continue;
    const bool held =
        std::find(user.process.begin(), user.process.end(), found->gr_gid) != user.process.end() ||
        std::find(user.account.begin(), user.account.end(), found->gr_gid) != user.account.end();
    if (!held && ::chown(device.c_str(), static_cast<uid_t>(-1), found->gr_gid) == 0) {
      other = found;
      break;
    }
  }
  if (other == nullptr) GTEST_SKIP() << "no group the user lacks can be given to a file here";
  const std::string group = other->gr_name;
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);

  ScriptedLink t;
  t.port->FailOpen(EACCES);
  const PortOpening opening = t.link.OpenPort(device, "9600");
  EXPECT_EQ(opening.result, -1);
  EXPECT_EQ(opening.answer, Utf8ToCp1253("Πρόβλημα στην Θύρα :") + device);
  EXPECT_EQ(opening.message, "Πρόβλημα στην Θύρα :" + device + "\r\rΗ συσκευή " + device +
                                 " δεν ανοίγει: Permission denied.\r\r" + PermissionAdvice(device));
  EXPECT_NE(opening.message.find("usermod -aG " + group + " " + user.user), std::string::npos)
      << opening.message;
}

TEST(ScriptedOpenPort, RefusedLineSettingFailsAndLeavesThePortOpen) {
  ScriptedLink t;
  t.port->FailSetLine();
  t.port->AnswerOtherwise(Immediate("\x04"));
  const PortOpening opening = t.link.OpenPort("com1", "9600");
  EXPECT_EQ(opening.result, -2);
  EXPECT_EQ(opening.answer, Utf8ToCp1253("Πρόβλημα στο Set-Up τής Θύρας :") + "com1");
  EXPECT_EQ(opening.message.rfind("Πρόβλημα στο Set-Up τής Θύρας :com1\r\r", 0), 0u) << opening.message;
  EXPECT_EQ(t.link.State(), SerialLink::PortState::Open);
  EXPECT_EQ(t.link.Exchange("KXCL").error, 0);
}

TEST(ScriptedOpenPort, BaudTextGivesTheLineSpeed) {
  ScriptedLink t;
  ASSERT_EQ(t.Open("/dev/ttyS0", " 4800 "), 0);
  EXPECT_EQ(t.port->Speeds(), std::vector<speed_t>{B4800});
  t.link.ClosePort();
  EXPECT_EQ(t.Open("/dev/ttyS0", "96OO"), -2);
  EXPECT_EQ(t.port->Speeds(), std::vector<speed_t>{B4800});
}

TEST(ScriptedClosePort, ClosesOnceAndTheLinkReopens) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  t.link.ClosePort();
  t.link.ClosePort();
  EXPECT_EQ(t.port->closes, 1);
  EXPECT_EQ(t.link.State(), SerialLink::PortState::Closed);
  EXPECT_EQ(t.Open(), 0);
  EXPECT_EQ(t.port->OpenedPaths(), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS0"}));
}

TEST(ScriptedDeviceGone, StopsTheExchangeAtOnceWithoutWritingAnything) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  t.port->AnswerOtherwise(Immediate("\x04"));
  EXPECT_EQ(t.link.Exchange("KXCL").error, 0);
  EXPECT_FALSE(t.link.DeviceGone());

  t.port->Vanish();
  EXPECT_TRUE(t.link.DeviceGone());
  const auto before = t.clock.Elapsed();
  const ExchangeOutcome outcome = t.link.Exchange("KXST");
  EXPECT_EQ(outcome.result, ExchangeResult::kUnsent);
  EXPECT_EQ(outcome.error, kDeviceGone);
  EXPECT_EQ(outcome.silent_error, kDeviceGone);
  EXPECT_EQ(Cp1253ToUtf8(outcome.answer), "Η σύνδεση με τον Φορολ. Εκτυπωτή χάθηκε !");
  EXPECT_EQ(outcome.shown, ExchangeShown::kNothing) << "the caller tells the operator";
  EXPECT_EQ(outcome.writes, 0);
  EXPECT_EQ(t.clock.Elapsed(), before) << "no wait, and no pause, for a device that is gone";
  EXPECT_EQ(t.port->Commands(), std::vector<std::string>{"KXCL"}) << "nothing more is written";
  EXPECT_TRUE(t.link.DeviceGone());

  t.link.ClosePort();
  EXPECT_FALSE(t.link.DeviceGone());
  ASSERT_EQ(t.Open(), 0);
  EXPECT_FALSE(t.link.DeviceGone());
}

// The device goes while the register's answer is awaited: the wait ends at
// the next read, and the command is not written again.
TEST(ScriptedDeviceGone, DuringTheWaitEndsItAtTheNextRead) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  t.port->Then({});  // silent
  t.port->VanishAfterWrites(1);
  const ExchangeOutcome outcome = t.link.Exchange("KXST");
  EXPECT_EQ(outcome.error, kDeviceGone);
  EXPECT_LT(t.clock.Elapsed(), kOneWait);
  EXPECT_EQ(t.port->Commands(), std::vector<std::string>{"KXST"});
  EXPECT_EQ(outcome.result, ExchangeResult::kDeviceLost)
      << "the command was written: its fate is unknown";
  EXPECT_EQ(outcome.writes, 1);
  EXPECT_EQ(outcome.shown, ExchangeShown::kNothing);
}

// The program is asked to end: a register that answers finishes its command,
// a silent one is not waited for.
TEST(ScriptedCancel, CutsOnlyTheWaitForASilentRegister) {
  ScriptedLink t;
  ASSERT_EQ(t.Open(), 0);
  bool ending = true;
  t.link.SetCancel([&] { return ending; });
  t.port->Then({{milliseconds(30), "\x04"}}).Then({});
  EXPECT_EQ(t.link.Exchange("KXST").result, ExchangeResult::kAcknowledged)
      << "an answer on its way is taken";
  const auto before = t.clock.Elapsed();
  const ExchangeOutcome outcome = t.link.Exchange("KX100T1");
  EXPECT_EQ(outcome.result, ExchangeResult::kCancelled);
  EXPECT_EQ(outcome.error, kWaitCancelled);
  EXPECT_EQ(outcome.silent_error, kWaitCancelled);
  EXPECT_LE(t.clock.Elapsed() - before, milliseconds(256)) << "one read, not the 20-second wait";
  EXPECT_EQ(t.port->Commands(), (std::vector<std::string>{"KXST", "KX100T1"}));
  EXPECT_EQ(outcome.writes, 1);
  EXPECT_EQ(outcome.shown, ExchangeShown::kNothing);
}

TEST(ScriptedPause, FollowsEveryCommandIncludingTheLeaveCommand) {
  ScriptedLink t(LinkTimings{}, [] { return std::optional<std::int32_t>(250); });
  ASSERT_EQ(t.Open(), 0);
  t.port->AnswerOtherwise(Immediate("\x04"));
  t.link.Exchange("KXCL");
  t.link.Exchange("KX794ST");
  EXPECT_EQ(t.clock.sleeps, (std::vector<milliseconds>{milliseconds(250), milliseconds(250)}));
}

struct PauseFileCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no file
  std::vector<milliseconds> sleeps;
};

class PauseFileTest : public ::testing::TestWithParam<PauseFileCase> {};

TEST_P(PauseFileTest, ThePauseFileGivesThePause) {
  const PauseFileCase& c = GetParam();
  ScratchDir dir("ermolux-link");
  if (c.content) dir.Write("delay.inf", *c.content);
  ScriptedLink t(LinkTimings{}, PauseFromFile(dir.File("delay.inf")));
  ASSERT_EQ(t.Open(), 0);
  t.port->AnswerOtherwise(Immediate("\x04"));
  t.link.Exchange("KXCL");
  EXPECT_EQ(t.clock.sleeps, c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PauseFileTest,
    ::testing::Values(PauseFileCase{"number_250", std::string("250\r\n"), {milliseconds(250)}},
                      PauseFileCase{"half_to_even", std::string("12.5"), {milliseconds(12)}},
                      PauseFileCase{"zero", std::string("0"), {}},
                      PauseFileCase{"letters", std::string("abc\r\n"), {}},
                      PauseFileCase{"missing", std::nullopt, {}},
                      PauseFileCase{"empty", std::string(""), {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScriptedPause, ThePauseFileIsReadAfreshAfterEveryCommand) {
  ScratchDir dir("ermolux-link");
  ScriptedLink t(LinkTimings{}, PauseFromFile(dir.File("delay.inf")));
  ASSERT_EQ(t.Open(), 0);
  t.port->AnswerOtherwise(Immediate("\x04"));
  t.link.Exchange("KXCL");
  EXPECT_TRUE(t.clock.sleeps.empty());
  dir.Write("delay.inf", "300");
  t.link.Exchange("KXCL");
  EXPECT_EQ(t.clock.sleeps, std::vector<milliseconds>{milliseconds(300)});
}

// The pause file is not read after every command, but every edit of an
// installer is seen at the next command: in place with the same size and the
// old modification time, replaced by a rename, removed.
TEST(ScriptedPause, TheNextCommandSeesEveryEditOfThePauseFile) {
  ScratchDir dir("ermolux-link");
  const std::string path = dir.File("delay.inf");
  dir.Write("delay.inf", "300");
  ScriptedLink t(LinkTimings{}, PauseFromFile(path));
  ASSERT_EQ(t.Open(), 0);
  t.port->AnswerOtherwise(Immediate("\x04"));
  auto pause_after_command = [&]() -> std::optional<milliseconds> {
    t.clock.sleeps.clear();
    t.link.Exchange("KXCL");
    if (t.clock.sleeps.empty()) return std::nullopt;
    return t.clock.sleeps.back();
  };
  EXPECT_EQ(pause_after_command(), milliseconds(300));
  EXPECT_EQ(pause_after_command(), milliseconds(300));

  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  dir.Write("delay.inf", "450");
  const struct timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(pause_after_command(), milliseconds(450));

  dir.Write("delay.new", "120");
  ASSERT_EQ(std::rename(dir.File("delay.new").c_str(), path.c_str()), 0);
  EXPECT_EQ(pause_after_command(), milliseconds(120));

  std::remove(path.c_str());
  EXPECT_EQ(pause_after_command(), std::nullopt);
  EXPECT_EQ(pause_after_command(), std::nullopt);
}

TEST(OpenPort, UnknownPortNameFailsToOpen) {
  SerialLink link(LinkTimings{}, "delay.inf");
  const PortOpening opening = link.OpenPort("lpt1", "9600");
  EXPECT_EQ(opening.result, -1);
  EXPECT_EQ(opening.answer, Utf8ToCp1253("Πρόβλημα στην Θύρα :") + "lpt1");
  EXPECT_EQ(opening.message,
            "Πρόβλημα στην Θύρα :lpt1\r\rΤο όνομα \"lpt1\" δεν δείχνει συσκευή (com1 έως com9, διαδρομή "
            "συσκευής ή tcp://ΔΙΕΥΘΥΝΣΗ:ΘΥΡΑ).");
  EXPECT_EQ(opening.reason, "no device named lpt1");
}

struct PauseTextCase {
  const char* text;
  std::optional<std::int32_t> pause;
};

TEST(PauseFromText, ReadsAPlainDecimalNumber) {
  const PauseTextCase cases[] = {
      {"250", 250},
      {"250\r\n", 250},
      {"  250  ", 250},
      {"\t42\n", 42},
      {"12.5", 12},
      {"13.5", 14},
      {"12,5", 12},
      {"0.4", 0},
      {"0", 0},
      {"+7", 7},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {" \r\n", std::nullopt},
      {"25 0", std::nullopt},
      {"1e3", std::nullopt},
      {"2.5.1", std::nullopt},
      {"-5", std::nullopt},
      {".", std::nullopt},
      {"250ms", std::nullopt},
      {"99999999999", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(PauseFromText(c.text), c.pause) << "\"" << c.text << "\"";
}

}  // namespace
}  // namespace ermolux

namespace ermolux {
namespace {

// The installer's trace follows the exchange: what was written, what each
// read brought and when, and a wait that came to nothing.
TEST(ScriptedTrace, RecordsEveryWriteAndEveryReadWithItsTime) {
  ScratchDir dir;
  const std::string path = dir.File("trace.txt");
  FakeClock clock;
  auto owned = std::make_unique<ScriptedPort>(clock);
  ScriptedPort& port = *owned;
  port.Then({{milliseconds(12), "\x04"}}).Then(Immediate("DE2\x04")).Then({});
  SerialLink link({}, LinkParts{std::move(owned), &clock, [] { return std::nullopt; }});
  link.SetTrace(std::make_unique<ExchangeTrace>(path));
  ASSERT_EQ(link.OpenPort("/dev/ttyS0", "9600").result, 0);
  link.Exchange("KX120R2\x85\x41\x88\x41");
  link.Exchange("KXST");
  link.Exchange("KXCL");
  link.ClosePort();

  std::vector<std::string> lines;
  std::istringstream text(ReadWholeFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line.substr(24));  // past the time
  const std::vector<std::string> expected = {
      "# port /dev/ttyS0 opened at 9600 baud",
      "> KX120R2\\x85A\\x88A\\x0D   [KX120R2ΓAΛA]",
      "< \\x04   (12.0 ms)",
      "> KXST\\x0D",
      "< DE2\\x04   (0.0 ms)",
      "> KXCL\\x0D",
      "# no answer within 5000 ms (write 1 of 4)",
      "> KXCL\\x0D",
      "# no answer within 5000 ms (write 2 of 4)",
      "> KXCL\\x0D",
      "# no answer within 5000 ms (write 3 of 4)",
      "> KXCL\\x0D",
      "# no answer within 5000 ms (write 4 of 4)",
      "# port closed",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace ermolux
