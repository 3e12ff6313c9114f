#include "link/serial_link.h"

#include <algorithm>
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
// Largest piece of one write or read: the transfer buffer less one byte.
constexpr std::size_t kMaxTransfer = 255;
// A write of n bytes may take n ms plus this constant part.
constexpr std::chrono::milliseconds kWriteTimePerByte{1};
constexpr std::chrono::milliseconds kWriteTimeConstant{10};

constexpr const char* kDeviceGoneText = "Η σύνδεση με τον Φορολ. Εκτυπωτή χάθηκε !";
constexpr const char* kOpenFailedText = "Πρόβλημα στην Θύρα :";
constexpr const char* kSetUpFailedText = "Πρόβλημα στο Set-Up τής Θύρας :";

}  // namespace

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
  for (;;) {
    if (Gone()) return gone();
    const std::size_t sent = WritePieces(framed_command);
    // A line that hung up refuses the write whole: nothing of it left.
    if (sent == 0 && Gone()) return gone();
    if (sent > 0) ++outcome.writes;
    const auto written = clock_.Now();
    if (trace_) trace_->Sent(framed_command);
    if (framed_command == kNoAnswerCommand) return outcome;

    auto deadline = written + timings_.answer_wait;
    bool complete = false;
    for (;;) {
      if (collected.find(kEndOfTransmission) != std::string::npos) {
        complete = true;
        break;
      }
      const std::string piece = ReadPort();
      collected += piece;
      if (trace_ && !piece.empty())
        trace_->Received(piece,
                         std::chrono::duration_cast<std::chrono::microseconds>(clock_.Now() - written));
      if (piece.empty() && Gone()) return gone();
      if (piece.empty() && cancelled_ && cancelled_()) {
        outcome.result = ExchangeResult::kCancelled;
        outcome.error = outcome.silent_error = kWaitCancelled;
        outcome.answer = Utf8ToCp1253(kNoAnswerText);
        LogEvent("wait for an answer cut short: the program is ending");
        if (trace_) trace_->Note("wait cut short: the program is ending");
        return outcome;
      }
      if (collected.find(kErrorMarker) != std::string::npos) {
        complete = true;
        break;
      }
      if (clock_.Now() >= deadline) break;
      last_error = 0;
    }

    if (complete) {
      outcome.round_trip = std::chrono::duration_cast<std::chrono::microseconds>(clock_.Now() - written);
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
