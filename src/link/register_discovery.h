// Which of the computer's serial devices the register is on: each port is
// opened exclusively, given the search command "KXCL" once, and its answer
// judged as the exchange judges one (complete at the end-of-transmission byte
// or at "DE"), within a short wait. A port that answers with the
// end-of-transmission byte alone, or with "DE" and an error number, is a
// register; silence, an echo or any other bytes are not. A device that
// another program holds is skipped without a byte written to it.
//
// The launcher's --find-register prints what this finds; a start whose port
// cannot be opened can call FindRegisters the same way before the program
// starts, and save a single answer with WritePortSetting
// (settings/param_file.h).
#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/port.h"
#include "link/port_list.h"

namespace ermolux {

// The command that the search sends: the register answers it at once when it
// is connected and listening.
inline constexpr std::string_view kSearchCommand = "KXCL";

// How long one port is given to answer. A register answers the search command
// within milliseconds; the exchange's own 5 seconds (four times over) would
// make a search of a few silent ports last minutes.
inline constexpr std::chrono::milliseconds kDiscoveryAnswerWait{1000};

// What the bytes collected after the search command say.
enum class SearchAnswer {
  kNothing,   // nothing yet, or no more than the beginning of "DE"
  kRegister,  // the end-of-transmission byte alone, or "DE" and a number
  kOther,     // anything else: an echo, a modem's text, noise
};

// Judges the bytes collected so far; carriage returns, line feeds and zero
// bytes do not count. kNothing means that more may come ("", "D", "DE"
// before its number): the caller waits on, and at the end of the wait counts
// a bare "DE" (which completes the exchange) as the register's.
SearchAnswer JudgeSearchAnswer(std::string_view collected);

// What became of one port.
enum class ProbeResult {
  kRegister,     // it answered like a register
  kSilent,       // nothing came within the wait
  kOtherAnswer,  // something came that is not a register's answer
  kBusy,         // another program holds the device: nothing was written
  kCannotOpen,   // no such device, no permission, no connection
  kSetUpFailed,  // the line refused the baud rate
  kSameDevice,   // a name of a device already tried (a stable name and its node)
};

struct Probe {
  std::string port;  // as named or listed
  ProbeResult result = ProbeResult::kSilent;
  // From the write of the command to the end of the register's answer.
  std::chrono::microseconds answer_time{0};
  // For the installer: why a port could not be tried, or the bytes that came (\xHH).
  std::string detail;
};

struct DiscoveryOptions {
  speed_t speed = B9600;
  std::chrono::milliseconds answer_wait = kDiscoveryAnswerWait;
  DeviceRoots roots;  // where the serial devices are listed when no port is named
};

// Opens `name` (a port name of the settings: "com1", a device path or
// "tcp://HOST:PORT") on `port`, sends the search command once, judges the
// answer and closes the port again.
Probe ProbePort(Port& port, const std::string& name, speed_t speed,
                std::chrono::milliseconds answer_wait);

// The ports to try: those named, in their order, or when none is named every
// serial device present in ListSerialDevices' order (stable names under
// /dev/serial/by-id first, then USB and ACM adapters, then ttyS ports with a
// UART).
std::vector<std::string> DiscoveryCandidates(const std::vector<std::string>& named,
                                             const DeviceRoots& roots);

// Tries each candidate in turn on a port of the kind its name asks for (a
// serial device, or TCP for "tcp://HOST:PORT"); a device reached again under
// another name is not tried twice. Returns every probe; `on_probe` hears each
// one as it ends.
std::vector<Probe> FindRegisters(const std::vector<std::string>& named, const DiscoveryOptions& options,
                                 const std::function<void(const Probe&)>& on_probe = {});

// The ports of the probes that found a register, in order.
std::vector<std::string> RegistersFound(const std::vector<Probe>& probes);

// One line for the installer on what a probe found ("no answer within 1000 ms").
std::string DescribeProbe(const Probe& probe, std::chrono::milliseconds answer_wait);

}  // namespace ermolux
