// The device link: the one command exchange through which every command
// reaches the register (`Exchange`), over the port that `OpenPort` opens and
// `ClosePort` closes: a serial device, or a serial-to-Ethernet converter for
// a name "tcp://HOST:PORT". It returns what happened and shows nothing; it
// never raises.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/whole_file.h"
#include "link/command_channel.h"
#include "link/exchange_trace.h"
#include "link/link_clock.h"
#include "link/port.h"

namespace ermolux {

// What the operator reads when the register did not answer a command.
inline constexpr const char* kNoAnswerText = "Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !";

struct LinkTimings {  // the programs use these values; tests shorten them
  // How long one write of a command waits for the register's answer.
  std::chrono::milliseconds answer_wait{5000};
  // A read ends when no byte follows the last one within this gap.
  std::chrono::milliseconds inter_byte_gap{20};
  // A read of up to 255 bytes ends after this time in all (1 ms a byte + 1 ms).
  std::chrono::milliseconds read_total{256};
};

// The environment variable that sets the answer wait in milliseconds (an
// installer's converter on a slow network; tests shorten it).
inline constexpr const char* kAnswerWaitVariable = "ERMOLUX_ANSWER_WAIT";

// The programs' timings: the default ones, with the answer wait that
// ERMOLUX_ANSWER_WAIT gives (whole milliseconds, 50 to 600000); a value that
// is not such a number is ignored with a log line.
LinkTimings LinkTimingsFromEnvironment();

// The pause after a command, in milliseconds, from the content of the pause
// file: a decimal number (point or comma), blanks and line ends around it,
// rounded to the nearest integer with halves to even. Nothing when the text
// is empty or not a number; a negative number gives no pause either.
std::optional<std::int32_t> PauseFromText(const std::string& text);

// The pause after every command in milliseconds, nothing for none. The
// programs read it afresh from the pause file after each command.
using PauseSource = std::function<std::optional<std::int32_t>()>;

// A pause source that reads the file at `path` with PauseFromText. The file
// is read again only when it may have changed (WatchedFile: the kernel tells),
// so an edit is seen at the next command without the file being read, or its
// path looked up, after every command.
PauseSource PauseFromFile(std::string path);

// What the exchange runs on besides its timings: the port, the clock that
// measures the answer wait and sleeps the pauses, and the pause source.
struct LinkParts {
  std::unique_ptr<Port> port;  // the register's line; null: one of the kind each port name asks for
  LinkClock* clock = nullptr;  // not owned; nullptr: the steady clock
  PauseSource pause;           // empty: the pause file given to the link
};

// LastError values of OpenPort besides 0.
inline constexpr std::int16_t kPortOpenFailed = -1;   // the port cannot be opened
inline constexpr std::int16_t kPortSetUpFailed = -2;  // the line settings were not taken

// What OpenPort did.
struct PortOpening {
  // LastError: 0, kPortOpenFailed or kPortSetUpFailed.
  std::int16_t result = 0;
  // Answer (Windows-1253): empty, or the failure's text followed directly by
  // the port's name ("Πρόβλημα στην Θύρα :com1").
  std::string answer;
  // What the operator reads of a failure (UTF-8): the answer; after a blank
  // line the device and the system's reason ("Η συσκευή /dev/ttyS0 δεν
  // ανοίγει: No such file or directory."); after another, how to put it
  // right where a remedy is known (a device group to join). Empty on success.
  std::string message;
  // Why it failed, for the log (the device and the system's reason).
  std::string reason;

  bool ok() const { return result == 0; }
};

class SerialLink : public CommandChannel {
 public:
  // The port: closed (PortHandle 0), open, or failed (an opening failed; it
  // counts as open for the callers until ClosePort, and every transfer on it
  // fails quietly).
  enum class PortState { Closed, Open, Failed };

  explicit SerialLink(LinkTimings timings = {}, std::string delay_file = "delay.inf");
  // The same over a port object of the caller's (tests record what it writes).
  SerialLink(LinkTimings timings, std::string delay_file, std::unique_ptr<Port> port);
  // The same over parts of the caller's (tests: a scripted port and a clock of their own).
  SerialLink(LinkTimings timings, LinkParts parts);
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens and sets up the port and tells how it went; shows nothing. A
  // failure is logged unless `quiet` (a retry of a port that failed before,
  // whose failure was logged then).
  PortOpening OpenPort(const std::string& port, const std::string& baud, bool quiet = false);
  void ClosePort();
  bool PortOpen() const;  // PortHandle != 0
  PortState State() const { return state_; }
  // The device behind an open port is gone (hung up, or failed with an I/O
  // error). Looks at the line now, without waiting: for the checks between
  // jobs. An exchange stops at once on a device that is gone (kDeviceGone)
  // and shows nothing; the caller tells the operator.
  bool DeviceGone() const;

  // Appends the carriage return to `command`, writes it, waits for the
  // answer (writing again while the register stays silent, four writes at
  // most), translates an answer, and pauses as the pause file asks. No pause
  // after a device gone or a wait cut short.
  //
  // Every answer belongs to the write it follows. Bytes the register sent
  // before the command's first write answer an earlier command: they are
  // read and dropped (the trace shows them). Before the command is written
  // again, everything the register has sent is read, so an answer that came
  // while the program could not look (stopped, a paused machine) is the
  // answer, and the command is not written again. Once a command was
  // written more than once, the exchange waits for one answer per write (at
  // most kSettleWaits answer waits after the last write): the outcome counts
  // them (`answers`), and more than one means the register may have keyed
  // the command twice.
  ExchangeOutcome Exchange(const std::string& command) override;
  // Commands sent since the link was made, for the job log.
  std::uint64_t CommandsSent() const { return commands_sent_; }

  // Writes `command` in pieces of at most 255 bytes; returns the count written
  // for a short command and 0 for a long one. Failures go unnoticed.
  std::int16_t WritePort(const std::string& command);
  // One read of up to 255 bytes under the read time-outs; empty when nothing came.
  std::string ReadPort();

  const LinkTimings& timings() const { return timings_; }
  // The clock the exchange waits on; the station's other waits use it too.
  LinkClock& clock() { return clock_; }

  // The installer's trace of every exchange. A link starts with the one that
  // ERMOLUX_TRACE names, if any; null switches it off.
  void SetTrace(std::unique_ptr<ExchangeTrace> trace) { trace_ = std::move(trace); }

  // Asked whenever a read brings nothing: true cuts the wait for a silent
  // register at once (kCancelled, kWaitCancelled). A register that answers
  // is never cut off.
  void SetCancel(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

 private:
  // The write-and-wait part of Exchange, for a command with its carriage return.
  ExchangeOutcome ExchangeCommand(const std::string& framed_command);
  // One read under the read time-outs that waits no longer than `deadline`:
  // a wait for an answer ends when its time is up, not a read later.
  std::string ReadBefore(LinkClock::TimePoint deadline);
  // Reads what the register has already sent, without waiting for more.
  std::string ReadPending();
  // Drops what the register sent before a command was written: no answer to it.
  void DropStaleBytes(const std::string& framed_command);
  // Writes `command` in pieces of at most 255 bytes; the count of bytes that left.
  std::size_t WritePieces(const std::string& command);
  // The device is gone as cheaply as the port can tell (Port::DeviceGone):
  // asked before every write and after every read that brought nothing.
  bool Gone() const { return state_ == PortState::Open && port_->DeviceGone(); }

  LinkTimings timings_;
  bool own_port_;  // no port was given: each OpenPort makes one for its name
  std::unique_ptr<Port> port_;
  LinkClock& clock_;
  PauseSource pause_;
  std::unique_ptr<ExchangeTrace> trace_;  // null when no trace was asked for
  std::function<bool()> cancelled_;
  PortState state_ = PortState::Closed;
  std::uint64_t commands_sent_ = 0;
  // The transfer buffer shared by WritePort and ReadPort; a transfer uses at
  // most its first 255 bytes.
  std::array<char, 256> io_buffer_{};
};

}  // namespace ermolux
