#include "link/serial_link.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/decimal.h"
#include "common/log.h"
#include "common/text_fields.h"
#include "common/state_texts.h"
#include "link/answer_translation.h"
#include "link/port_for_name.h"
#include "link/port_list.h"
#include "link/serial_port.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kEndOfTransmission = 4;
// An answer that holds these two letters anywhere is complete: it carries an error number.
constexpr std::string_view kErrorMarker = "DE";
// The command after which the register sends nothing (it leaves the PC mode).
constexpr std::string_view kNoAnswerCommand = "KX794ST\r";
// A command goes out at most this many times while the register stays silent.
constexpr int kMaxWrites = 4;
// Largest piece of one write or read: the transfer buffer less one byte.
constexpr std::size_t kMaxTransfer = 255;
// A write of n bytes may take n ms plus this constant part.
constexpr std::chrono::milliseconds kWriteTimePerByte{1};
constexpr std::chrono::milliseconds kWriteTimeConstant{10};

constexpr std::int16_t kShow = 0;
constexpr std::int16_t kPortOpenFailed = -1;
constexpr std::int16_t kPortSetUpFailed = -2;

constexpr const char* kDeviceGoneText = "Η σύνδεση με τον Φορολ. Εκτυπωτή χάθηκε !";
constexpr const char* kNoAnswerCaption = "Μύνημα Φορολ. Εκτυπωτή";
constexpr const char* kPortCaption = "Μύνημα Ermolux";
constexpr const char* kOpenFailedText = "Πρόβλημα στην Θύρα :";
constexpr const char* kSetUpFailedText = "Πρόβλημα στο Set-Up τής Θύρας :";

}  // namespace

std::optional<std::int32_t> PauseFromText(const std::string& text) {
  double value = 0;
  if (ReadDecimal(Trim(text, kWhiteSpace), ",.", value) != DecimalRead::Ok) return std::nullopt;
  if (value < 0) return std::nullopt;
  // Halves go to the even neighbour (the default rounding mode).
  double rounded = std::nearbyint(value);
  if (rounded > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

PauseSource PauseFromFile(std::string path) {
  auto file = std::make_shared<ParsedFile<std::optional<std::int32_t>>>(std::move(path), PauseFromText);
  return [file] { return file->Get(); };
}

SerialLink::SerialLink(OperatorView& view, LinkTimings timings, std::string delay_file)
    : SerialLink(view, timings, LinkParts{nullptr, nullptr, PauseFromFile(std::move(delay_file))}) {}

SerialLink::SerialLink(OperatorView& view, LinkTimings timings, std::string delay_file,
                       std::unique_ptr<Port> port)
    : SerialLink(view, timings, LinkParts{std::move(port), nullptr, PauseFromFile(std::move(delay_file))}) {}

SerialLink::SerialLink(OperatorView& view, LinkTimings timings, LinkParts parts)
    : view_(view),
      timings_(timings),
      own_port_(!parts.port),
      port_(parts.port ? std::move(parts.port) : MakePortForName({})),
      clock_(parts.clock != nullptr ? *parts.clock : SteadyLinkClock::Instance()),
      pause_(parts.pause ? std::move(parts.pause) : PauseFromFile("delay.inf")),
      trace_(ExchangeTrace::FromEnvironment()) {}

SerialLink::~SerialLink() { ClosePort(); }

std::int16_t SerialLink::OpenPort(const std::string& port, const std::string& baud, std::string& answer,
                                  bool quiet) {
  // The callers open only a closed port; one left open would keep its lock.
  if (state_ != PortState::Closed) ClosePort();
  last_error_ = 0;
  answer.clear();

  auto fail = [&](std::int16_t code, const char* text, const std::string& why, std::string advice = {}) {
    last_error_ = code;
    answer = Utf8ToCp1253(text) + port;
    std::string shown = Cp1253ToUtf8(answer);
    if (!advice.empty()) shown += "\r\r" + advice;
    if (trace_) trace_->Note("port failure: " + shown + " (" + why + ")");
    if (quiet) return last_error_;
    LogEvent("port failure: " + shown + " (" + why + ")", LogPriority::Error);
    view_.ShowMessage(shown, kPortCaption, BoxIcon::Error, BoxButtons::Ok);
    return last_error_;
  };

  // A port of the link's own is of the kind that the name asks for.
  if (own_port_) port_ = MakePortForName(port);
  std::string device = PortAddressForName(port);
  if (!port_->Open(device)) {
    int err = errno;
    state_ = PortState::Failed;
    return fail(kPortOpenFailed, kOpenFailedText,
                device.empty() ? "no such port name" : device + ": " + port_->OpenFailure(err),
                err == EACCES || err == EPERM ? PermissionAdvice(device) : std::string());
  }
  state_ = PortState::Open;
  // The read and write time-outs live in `timings_` and in the port's reads.
  std::optional<speed_t> speed = SpeedFromBaudText(baud);
  if (!speed) return fail(kPortSetUpFailed, kSetUpFailedText, "baud rate \"" + baud + "\" unknown");
  if (!port_->SetLine(*speed))
    return fail(kPortSetUpFailed, kSetUpFailedText, device + ": " + std::strerror(errno));
  if (trace_) trace_->Note("port " + device + " opened at " + Trim(baud) + " baud");
  return last_error_;
}

void SerialLink::ClosePort() {
  if (state_ == PortState::Closed) return;
  port_->Close();
  state_ = PortState::Closed;
  if (trace_) trace_->Note("port closed");
}

bool SerialLink::PortOpen() const { return state_ != PortState::Closed; }

bool SerialLink::DeviceGone() const { return state_ == PortState::Open && port_->DeviceGone(); }

std::int16_t SerialLink::LastError() const { return last_error_; }

std::int16_t SerialLink::WritePort(const std::string& command) {
  if (command.size() > kMaxTransfer) {
    WritePort(command.substr(0, kMaxTransfer));
    WritePort(command.substr(kMaxTransfer));
    return 0;
  }
  if (command.empty() || state_ != PortState::Open) return 0;
  std::memcpy(io_buffer_.data(), command.data(), command.size());
  auto timeout = kWriteTimeConstant + kWriteTimePerByte * static_cast<int>(command.size());
  return static_cast<std::int16_t>(port_->Write(io_buffer_.data(), command.size(), timeout));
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

void SerialLink::ExchangeCommand(const std::string& framed_command, std::string& answer, std::int16_t silent) {
  last_error_ = 0;
  std::string collected;
  int writes = 0;
  auto gone = [&] {
    last_error_ = kDeviceGone;
    answer = Utf8ToCp1253(kDeviceGoneText);
    const std::string shown = Cp1253ToUtf8(framed_command.substr(0, framed_command.size() - 1));
    LogEvent("device gone at \"" + shown + "\"", LogPriority::Error);
    if (trace_) trace_->Note("device gone");
  };
  unsent_ = true;
  for (;;) {
    if (DeviceGone()) return gone();
    WritePort(framed_command);
    unsent_ = false;
    const auto written = clock_.Now();
    if (trace_) trace_->Sent(framed_command);
    if (framed_command == kNoAnswerCommand) return;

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
        trace_->Received(piece, std::chrono::duration_cast<std::chrono::microseconds>(clock_.Now() - written));
      if (piece.empty() && DeviceGone()) return gone();
      if (piece.empty() && cancelled_ && cancelled_()) {
        last_error_ = kWaitCancelled;
        answer = Utf8ToCp1253(kNoAnswerText);
        LogEvent("wait for an answer cut short: the program is ending");
        if (trace_) trace_->Note("wait cut short: the program is ending");
        return;
      }
      if (collected.find(kErrorMarker) != std::string::npos) {
        complete = true;
        break;
      }
      if (clock_.Now() >= deadline) break;
      last_error_ = 0;
    }

    if (complete) {
      answer.clear();
      for (char c : collected)
        if (c != kEndOfTransmission && c != kCarriageReturn) answer += c;
      if (!answer.empty()) TranslateAnswer(answer, silent, last_error_, view_);
      return;
    }

    last_error_ = kNoAnswer;
    answer = Utf8ToCp1253(kNoAnswerText);
    if (trace_)
      trace_->Note("no answer within " + std::to_string(timings_.answer_wait.count()) + " ms (write " +
                   std::to_string(writes + 1) + " of " + std::to_string(kMaxWrites) + ")");
    if (++writes < kMaxWrites) continue;

    std::string command_shown = Cp1253ToUtf8(framed_command.substr(0, framed_command.size() - 1));
    LogEvent("no answer to \"" + command_shown + "\" after " + std::to_string(kMaxWrites) + " writes", LogPriority::Error);
    if (silent == kShow) {
      view_.SetTitle(std::string(texts::kTitleErrorPrefix) + kNoAnswerText);
      view_.Repaint();
      view_.ShowMessage(kNoAnswerText, kNoAnswerCaption, BoxIcon::Information, BoxButtons::Ok);
    }
    return;
  }
}

void SerialLink::SendCommand(const std::string& command, std::string& answer, std::int16_t silent) {
  ++commands_sent_;
  ExchangeCommand(command + kCarriageReturn, answer, silent);
  if (last_error_ == kDeviceGone || last_error_ == kWaitCancelled) return;
  if (std::optional<std::int32_t> pause = pause_(); pause && *pause > 0)
    clock_.SleepFor(std::chrono::milliseconds(*pause));
}

}  // namespace ermolux
