// What happened to one command at the register: the device link's only
// answer to its callers. The link shows nothing; the station decides what
// the operator sees of an outcome (station/exchange_presenter.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ermolux {

// LastError values besides 0 and the register's own error numbers.
// No answer after every write of the command.
inline constexpr std::int16_t kNoAnswer = -4;
// The device behind the port is gone (hung up, an I/O error): nothing more
// is written, and the caller ends the job at once instead of waiting out a
// silent line.
inline constexpr std::int16_t kDeviceGone = -5;
// The wait for a silent register was cut short because the program was asked
// to end. The command was written; its fate is unknown.
inline constexpr std::int16_t kWaitCancelled = -6;

enum class ExchangeResult {
  kAcknowledged,  // answered, and the answer carries no error for the caller
  kRefused,       // answered with the register's error number ("DE" and a number)
  kUnanswered,    // no answer after every write
  kUnsent,        // the device was gone before any byte left: the register cannot have it
  kDeviceLost,    // the device went after the command was written: its fate is unknown
  kCancelled,     // the wait for a silent register was cut short: the program is ending
};

// What a caller that shows failures shows of the outcome.
enum class ExchangeShown {
  kNothing,
  kRegisterAnswer,   // the register's answer (or its translation) under "Λάθος : " and `error`
  kNoAnswerMessage,  // the no-answer message after the last write
};

struct ExchangeOutcome {
  ExchangeResult result = ExchangeResult::kAcknowledged;
  // LastError as a caller that shows failures (`Silent` 0) reads it: 0, the
  // register's number, kNoAnswer, kDeviceGone or kWaitCancelled.
  std::int16_t error = 0;
  // LastError as a silent caller (`Silent` -1) reads it: the register's
  // number is not taken, so a refusal reads as 0.
  std::int16_t silent_error = 0;
  // Answer: the register's answer without end-of-transmission bytes and
  // carriage returns, replaced by the Greek message for a number of the
  // error table; the no-answer text; or the lost-connection text
  // (Windows-1253).
  std::string answer;
  ExchangeShown shown = ExchangeShown::kNothing;
  // Times the command was written (0 when unsent or never written).
  int writes = 0;
  // From the last write to the end of the answer; zero without an answer.
  std::chrono::microseconds round_trip{0};
  // Answers the register sent to the writes of the command (0 without one).
  // A command written again may be answered once for every write: more than
  // one answer means the register has probably keyed it more than once.
  int answers = 0;

  std::int16_t LastError(bool silent) const { return silent ? silent_error : error; }
  // The register answered more than one write of the command: it may have
  // keyed it twice, so the command is never taken as printed once.
  bool PossiblyKeyedTwice() const { return answers > 1; }
};

}  // namespace ermolux
