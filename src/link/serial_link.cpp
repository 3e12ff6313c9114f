#include "link/serial_link.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/decimal.h"
#include "common/log.h"
#include "common/text_fields.h"
#include "common/watched_file.h"
#include "link/answer_translation.h"
#include "link/port_for_name.h"
#include "link/port_list.h"
#include "link/serial_port.h"
#include "link/tcp_port.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kEndOfTransmission = 4;
// An answer that holds these two letters anywhere is complete: it carries an error number.
constexpr std::string_view kErrorMarker = "DE";
// The command after which the register sends nothing, as it is written.
const std::string kNoAnswerCommand = std::string(kLeaveCommand) + kCarriageReturn;
// A command goes out at most this many times while the register stays silent.
constexpr int kMaxWrites = 4;
// Once a command was written again, the exchange waits at most this many
// answer waits after its last write for one answer to every write: a
// register still busy with the first write (a long line, a slow converter)
// answers each write in turn, each up to about one answer wait late.
constexpr int kSettleWaits = 2;
// The answer wait that ERMOLUX_ANSWER_WAIT may set, in milliseconds.
constexpr long kShortestAnswerWait = 50;
constexpr long kLongestAnswerWait = 600000;
// Largest piece of one write or read: the transfer buffer less one byte.
constexpr std::size_t kMaxTransfer = 255;
// A write of n bytes may take n ms plus this constant part.
constexpr std::chrono::milliseconds kWriteTimePerByte{1};
constexpr std::chrono::milliseconds kWriteTimeConstant{10};

constexpr const char* kDeviceGoneText = "Η σύνδεση με τον Φορολ. Εκτυπωτή χάθηκε !";
constexpr const char* kOpenFailedText = "Πρόβλημα στην Θύρα :";
constexpr const char* kSetUpFailedText = "Πρόβλημα στο Set-Up τής Θύρας :";

// The answers in the collected text: each one ends at an end-of-transmission
// byte; an error answer ("DE" and its number) may come without one.
int CountAnswers(std::string_view collected) {
  int answers = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = collected.find(kEndOfTransmission, start);
    const std::string_view answer =
        collected.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    int markers = 0;
    for (std::size_t at = answer.find(kErrorMarker); at != std::string_view::npos;
         at = answer.find(kErrorMarker, at + kErrorMarker.size()))
      ++markers;
    if (end == std::string_view::npos) return answers + markers;
    answers += std::max(1, markers);
    start = end + 1;
  }
}

}  // namespace

LinkTimings LinkTimingsFromEnvironment() {
  LinkTimings timings;
  const char* value = std::getenv(kAnswerWaitVariable);
  if (value == nullptr || *value == '\0') return timings;
  const std::string text = Trim(value, kWhiteSpace);
  long milliseconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      milliseconds < kShortestAnswerWait || milliseconds > kLongestAnswerWait) {
    LogEvent(std::string(kAnswerWaitVariable) + "=\"" + value + "\" is not a wait in milliseconds (" +
                 std::to_string(kShortestAnswerWait) + " to " + std::to_string(kLongestAnswerWait) +
                 "); the register's answer is awaited " + std::to_string(timings.answer_wait.count()) +
                 " ms",
             LogPriority::Warning);
    return timings;
  }
  timings.answer_wait = std::chrono::milliseconds(milliseconds);
  return timings;
}

std::optional<std::int32_t> PauseFromText(const std::string& text) {
  double value = 0;
  if (ReadDecimal(Trim(text, kWhiteSpace), ",.", value) != DecimalRead::Ok) return std::nullopt;
  if (value < 0) return std::nullopt;
  // Halves go to the even neighbour (the default rounding mode).
  double rounded = std::nearbyint(value);
  if (rounded > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

PauseSource PauseFromFile(std::string path) {
  auto file = std::make_shared<ParsedFile<std::optional<std::int32_t>, WatchedFile>>(std::move(path),
                                                                                     PauseFromText);
  return [file] { return file->Get(); };
}

SerialLink::SerialLink(LinkTimings timings, std::string delay_file)
    : SerialLink(timings, LinkParts{nullptr, nullptr, PauseFromFile(std::move(delay_file))}) {}

SerialLink::SerialLink(LinkTimings timings, std::string delay_file, std::unique_ptr<Port> port)
    : SerialLink(timings, LinkParts{std::move(port), nullptr, PauseFromFile(std::move(delay_file))}) {}

SerialLink::SerialLink(LinkTimings timings, LinkParts parts)
    : timings_(timings),
      own_port_(!parts.port),
      port_(parts.port ? std::move(parts.port) : MakePortForName({})),
      clock_(parts.clock != nullptr ? *parts.clock : SteadyLinkClock::Instance()),
      pause_(parts.pause ? std::move(parts.pause) : PauseFromFile("delay.inf")),
      trace_(ExchangeTrace::FromEnvironment()) {}

SerialLink::~SerialLink() { ClosePort(); }

PortOpening SerialLink::OpenPort(const std::string& port, const std::string& baud, bool quiet) {
  // The callers open only a closed port; one left open would keep its lock.
  if (state_ != PortState::Closed) ClosePort();
  PortOpening opening;

  // The box says what failed as the register's station always did, then
  // which device and why (the system's words), then the remedy where one is
  // known. The answer keeps the first text alone.
  auto fail = [&](std::int16_t code, const char* text, const std::string& why, const std::string& detail,
                  const std::string& advice = {}) {
    opening.result = code;
    opening.answer = Utf8ToCp1253(text) + port;
    opening.message = Cp1253ToUtf8(opening.answer) + "\r\r" + detail;
    if (!advice.empty()) opening.message += "\r\r" + advice;
    opening.reason = why;
    const std::string line = "port failure: " + Cp1253ToUtf8(opening.answer) + " (" + why + ")";
    if (trace_) trace_->Note(line);
    if (!quiet) LogEvent(line, LogPriority::Error);
    return opening;
  };

  // A port of the link's own is of the kind that the name asks for.
  if (own_port_) port_ = MakePortForName(port);
  std::string device = PortAddressForName(port);
  if (!port_->Open(device)) {
    int err = errno;
    state_ = PortState::Failed;
    const std::string system_reason = device.empty() ? std::string() : port_->OpenFailure(err);
    const std::string why =
        device.empty() ? "no device named " + Cp1253ToUtf8(Trim(port)) : device + ": " + system_reason;
    std::string detail;
    if (device.empty())
      detail = "Το όνομα \"" + Cp1253ToUtf8(Trim(port)) +
               "\" δεν δείχνει συσκευή (com1 έως com9, διαδρομή συσκευής ή tcp://ΔΙΕΥΘΥΝΣΗ:ΘΥΡΑ).";
    else if (IsTcpPortName(device))
      detail = "Η σύνδεση με " + device + " δεν έγινε: " + system_reason + ".";
    else
      detail = "Η συσκευή " + device + " δεν ανοίγει: " + system_reason + ".";
    return fail(kPortOpenFailed, kOpenFailedText, why, detail,
                err == EACCES || err == EPERM ? PermissionAdvice(device) : std::string());
  }
  state_ = PortState::Open;
  // The read and write time-outs live in `timings_` and in the port's reads.
  std::optional<speed_t> speed = SpeedFromBaudText(baud);
  if (!speed)
    return fail(kPortSetUpFailed, kSetUpFailedText, "baud rate \"" + baud + "\" unknown",
                "Ο ρυθμός \"" + Cp1253ToUtf8(Trim(baud)) +
                    "\" δεν είναι ταχύτητα σειριακής θύρας (9600, 4800, 2400, 1200).");
  if (!port_->SetLine(*speed)) {
    const std::string system_reason = std::strerror(errno);
    return fail(kPortSetUpFailed, kSetUpFailedText, device + ": " + system_reason,
                "Η συσκευή " + device + " δεν δέχεται " + Trim(baud) + ",n,8,1: " + system_reason + ".");
  }
  if (trace_) trace_->Note("port " + device + " opened at " + Trim(baud) + " baud");
  return opening;
}

void SerialLink::ClosePort() {
  if (state_ == PortState::Closed) return;
  port_->Close();
  state_ = PortState::Closed;
  if (trace_) trace_->Note("port closed");
}

bool SerialLink::PortOpen() const { return state_ != PortState::Closed; }

bool SerialLink::DeviceGone() const { return state_ == PortState::Open && port_->ProbeDeviceGone(); }

std::size_t SerialLink::WritePieces(const std::string& command) {
  if (command.empty() || state_ != PortState::Open) return 0;
  std::size_t written = 0;
  for (std::size_t at = 0; at < command.size(); at += kMaxTransfer) {
    const std::size_t size = std::min(kMaxTransfer, command.size() - at);
    std::memcpy(io_buffer_.data(), command.data() + at, size);
    const auto timeout = kWriteTimeConstant + kWriteTimePerByte * static_cast<int>(size);
    written += port_->Write(io_buffer_.data(), size, timeout);
  }
  return written;
}

std::int16_t SerialLink::WritePort(const std::string& command) {
  const std::size_t written = WritePieces(command);
  return command.size() > kMaxTransfer ? 0 : static_cast<std::int16_t>(written);
}

std::string SerialLink::ReadPort() {
  ReadTimeouts timeouts{timings_.inter_byte_gap, timings_.read_total};
  if (state_ != PortState::Open) {
    // A closed or failed port reads as a silent line.
    clock_.SleepFor(timings_.read_total);
    return {};
  }
  std::size_t n = port_->Read(io_buffer_.data(), kMaxTransfer, timeouts);
  return std::string(io_buffer_.data(), n);
}

std::string SerialLink::ReadBefore(LinkClock::TimePoint deadline) {
  if (state_ != PortState::Open) return ReadPort();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.Now());
  const ReadTimeouts timeouts{timings_.inter_byte_gap,
                              std::clamp(left, std::chrono::milliseconds(1), timings_.read_total)};
  return std::string(io_buffer_.data(), port_->Read(io_buffer_.data(), kMaxTransfer, timeouts));
}

std::string SerialLink::ReadPending() {
  if (state_ != PortState::Open) return {};
  const ReadTimeouts now_only{timings_.inter_byte_gap, std::chrono::milliseconds(0)};
  std::string pending;
  for (;;) {
    const std::size_t n = port_->Read(io_buffer_.data(), kMaxTransfer, now_only);
    if (n == 0) return pending;
    pending.append(io_buffer_.data(), n);
  }
}

void SerialLink::DropStaleBytes(const std::string& framed_command) {
  const std::string stale = ReadPending();
  if (stale.empty()) return;
  const std::string shown = Cp1253ToUtf8(framed_command.substr(0, framed_command.size() - 1));
  const int answers = CountAnswers(stale);
  LogEvent(std::to_string(stale.size()) + " bytes (" + std::to_string(answers) +
               " answers) came from the register after its last answer, before \"" + shown +
               "\"; they answer no command and are dropped",
           LogPriority::Warning);
  if (trace_) trace_->Note("dropped before \"" + shown + "\": " + EscapeBytes(stale, false));
}

ExchangeOutcome SerialLink::ExchangeCommand(const std::string& framed_command) {
  ExchangeOutcome outcome;
  // LastError as the exchange goes: 0, or kNoAnswer after a wait that timed out.
  std::int16_t last_error = 0;
  std::string collected;
  int timeouts = 0;
  auto command_shown = [&] { return Cp1253ToUtf8(framed_command.substr(0, framed_command.size() - 1)); };
  auto gone = [&] {
    // Unsent when no byte of the command ever left (the register cannot
    // have it); otherwise its fate is unknown.
    outcome.result = outcome.writes == 0 ? ExchangeResult::kUnsent : ExchangeResult::kDeviceLost;
    outcome.error = outcome.silent_error = kDeviceGone;
    outcome.answer = Utf8ToCp1253(kDeviceGoneText);
    LogEvent("device gone at \"" + command_shown() + "\"", LogPriority::Error);
    if (trace_) trace_->Note("device gone");
    return outcome;
  };
  auto collect = [&](const std::string& piece, LinkClock::TimePoint written) {
    collected += piece;
    if (trace_ && !piece.empty())
      trace_->Received(piece,
                       std::chrono::duration_cast<std::chrono::microseconds>(clock_.Now() - written));
  };
  auto has_end_byte = [&] { return collected.find(kEndOfTransmission) != std::string::npos; };
  auto has_error_marker = [&] { return collected.find(kErrorMarker) != std::string::npos; };

  // An earlier command's late answer is not this one's.
  DropStaleBytes(framed_command);
  LinkClock::TimePoint written{};
  for (;;) {
    if (Gone()) return gone();
    const std::size_t sent = WritePieces(framed_command);
    // A line that hung up refuses the write whole: nothing of it left.
    if (sent == 0 && Gone()) return gone();
    if (sent > 0) ++outcome.writes;
    written = clock_.Now();
    if (trace_) trace_->Sent(framed_command);
    if (framed_command == kNoAnswerCommand) return outcome;

    auto deadline = written + timings_.answer_wait;
    bool complete = false;
    for (;;) {
      if (has_end_byte()) {
        complete = true;
        break;
      }
      const std::string piece = ReadBefore(deadline);
      collect(piece, written);
      if (piece.empty() && Gone()) return gone();
      if (piece.empty() && cancelled_ && cancelled_()) {
        outcome.result = ExchangeResult::kCancelled;
        outcome.error = outcome.silent_error = kWaitCancelled;
        outcome.answer = Utf8ToCp1253(kNoAnswerText);
        LogEvent("wait for an answer cut short: the program is ending");
        if (trace_) trace_->Note("wait cut short: the program is ending");
        return outcome;
      }
      if (has_error_marker()) {
        complete = true;
        break;
      }
      if (clock_.Now() >= deadline) {
        // The wait is over by the clock, but the program may not have been
        // looking (stopped, a paused machine, a loaded one): what the
        // register sent meanwhile is read before the command goes out again.
        collect(ReadPending(), written);
        if (has_end_byte()) {
          last_error = 0;
          complete = true;
        } else if (has_error_marker()) {
          complete = true;
        }
        break;
      }
      last_error = 0;
    }

    if (complete) break;
    last_error = kNoAnswer;
    if (trace_)
      trace_->Note("no answer within " + std::to_string(timings_.answer_wait.count()) + " ms (write " +
                   std::to_string(timeouts + 1) + " of " + std::to_string(kMaxWrites) + ")");
    if (++timeouts < kMaxWrites) continue;

    LogEvent("no answer to \"" + command_shown() + "\" after " + std::to_string(kMaxWrites) + " writes",
             LogPriority::Error);
    outcome.result = ExchangeResult::kUnanswered;
    outcome.error = outcome.silent_error = kNoAnswer;
    outcome.answer = Utf8ToCp1253(kNoAnswerText);
    outcome.shown = ExchangeShown::kNoAnswerMessage;
    return outcome;
  }

  outcome.round_trip = std::chrono::duration_cast<std::chrono::microseconds>(clock_.Now() - written);
  // A command written more than once may be answered once for every write:
  // each answer is awaited here, so none is taken for the next command's.
  if (outcome.writes > 1) {
    const auto settle_deadline = written + kSettleWaits * timings_.answer_wait;
    while (CountAnswers(collected) < outcome.writes) {
      if (clock_.Now() >= settle_deadline) {
        collect(ReadPending(), written);
        break;
      }
      const std::string piece = ReadBefore(settle_deadline);
      collect(piece, written);
      if (piece.empty() && Gone()) break;
    }
  }
  outcome.answers = std::max(1, CountAnswers(collected));
  if (outcome.PossiblyKeyedTwice()) {
    LogEvent("\"" + command_shown() + "\" was written " + std::to_string(outcome.writes) +
                 " times and answered " + std::to_string(outcome.answers) +
                 " times: possibly keyed twice at the register",
             LogPriority::Error);
    if (trace_)
      trace_->Note(std::to_string(outcome.answers) + " answers to " + std::to_string(outcome.writes) +
                   " writes: possibly keyed twice");
  }
  for (char c : collected)
    if (c != kEndOfTransmission && c != kCarriageReturn) outcome.answer += c;
  outcome.error = outcome.silent_error = last_error;
  if (!outcome.answer.empty()) {
    TranslatedAnswer translated = TranslateAnswer(outcome.answer);
    outcome.answer = std::move(translated.answer);
    if (translated.error) outcome.error = *translated.error;
    if (translated.shown) outcome.shown = ExchangeShown::kRegisterAnswer;
  }
  outcome.result = outcome.error == 0  ? ExchangeResult::kAcknowledged
                   : outcome.error > 0 ? ExchangeResult::kRefused
                                       : ExchangeResult::kUnanswered;
  return outcome;
}

ExchangeOutcome SerialLink::Exchange(const std::string& command) {
  ++commands_sent_;
  ExchangeOutcome outcome = ExchangeCommand(command + kCarriageReturn);
  if (outcome.result == ExchangeResult::kUnsent || outcome.result == ExchangeResult::kDeviceLost ||
      outcome.result == ExchangeResult::kCancelled)
    return outcome;
  if (std::optional<std::int32_t> pause = pause_(); pause && *pause > 0)
    clock_.SleepFor(std::chrono::milliseconds(*pause));
  return outcome;
}

}  // namespace ermolux
