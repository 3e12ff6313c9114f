#include "link/register_discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>

#include "link/exchange_trace.h"
#include "link/port_for_name.h"

namespace ermolux {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kEndOfTransmission = 4;
constexpr std::string_view kErrorMarker = "DE";
// One read: a piece of an answer ends when no byte follows within the gap.
constexpr std::chrono::milliseconds kInterByteGap{20};
// A read returns at the latest after this, so the wait's end is kept.
constexpr std::chrono::milliseconds kLongestRead{256};
// The command's write: 1 ms a byte and 10 ms, as every write of the exchange.
constexpr std::chrono::milliseconds kWriteTime{10 + kSearchCommand.size() + 1};

bool IsFiller(char c) { return c == '\r' || c == '\n' || c == '\0'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "DE" and digits only; the number may still be on its way.
bool IsErrorAnswer(std::string_view text) {
  if (!text.starts_with(kErrorMarker)) return false;
  for (char c : text.substr(kErrorMarker.size()))
    if (!IsDigit(c)) return false;
  return true;
}

// What identifies the device behind a name: its device number for a device
// node (a stable name is a link to a node listed too), else the name itself.
std::string DeviceIdentity(const std::string& name) {
  const std::string address = PortAddressForName(name);
  struct stat info {};
  if (!address.empty() && address[0] == '/' && ::stat(address.c_str(), &info) == 0 &&
      S_ISCHR(info.st_mode))
    return "device " + std::to_string(static_cast<unsigned long long>(info.st_rdev));
  return "name " + (address.empty() ? name : address);
}

std::string Milliseconds(std::chrono::microseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(time.count()) / 1000.0);
  return text;
}

}  // namespace

SearchAnswer JudgeSearchAnswer(std::string_view collected) {
  std::string text;
  bool end_of_transmission = false;
  for (char c : collected) {
    if (c == kEndOfTransmission) {
      end_of_transmission = true;
    } else if (!IsFiller(c)) {
      text += c;
    }
  }
  if (text.empty()) return end_of_transmission ? SearchAnswer::kRegister : SearchAnswer::kNothing;
  if (IsErrorAnswer(text)) {
    // "DE" alone waits for its number, unless the answer has ended.
    const bool has_number = text.size() > kErrorMarker.size();
    return has_number || end_of_transmission ? SearchAnswer::kRegister : SearchAnswer::kNothing;
  }
  // "D" may yet become the register's "DE".
  if (!end_of_transmission && text == kErrorMarker.substr(0, 1)) return SearchAnswer::kNothing;
  return SearchAnswer::kOther;
}

Probe ProbePort(Port& port, const std::string& name, speed_t speed,
                std::chrono::milliseconds answer_wait) {
  Probe probe;
  probe.port = name;
  const std::string address = PortAddressForName(name);
  if (!port.Open(address)) {
    const int err = errno;
    // A device held by another program refuses a second exclusive opening:
    // it is left as it is.
    probe.result = err == EBUSY || err == EWOULDBLOCK ? ProbeResult::kBusy : ProbeResult::kCannotOpen;
    probe.detail = address.empty() ? "no such port name" : port.OpenFailure(err);
    if (err == EACCES || err == EPERM) {
      const std::string advice = PermissionAdvice(address);
      if (!advice.empty()) probe.detail += " (" + advice + ")";
    }
    return probe;
  }
  if (!port.SetLine(speed)) {
    probe.result = ProbeResult::kSetUpFailed;
    probe.detail = "the line refuses the baud rate";
    port.Close();
    return probe;
  }

  std::string command(kSearchCommand);
  command += '\r';
  port.Write(command.data(), command.size(), kWriteTime);
  const auto written = Clock::now();
  const auto deadline = written + answer_wait;

  std::string collected;
  std::array<char, 256> buffer{};
  SearchAnswer verdict = SearchAnswer::kNothing;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                      std::chrono::milliseconds(1);
    const std::size_t got = port.Read(buffer.data(), buffer.size() - 1,
                                      ReadTimeouts{kInterByteGap, std::min(left, kLongestRead)});
    if (got == 0) {
      if (port.DeviceGone()) break;
      continue;
    }
    collected.append(buffer.data(), got);
    verdict = JudgeSearchAnswer(collected);
    if (verdict != SearchAnswer::kNothing) {
      probe.answer_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - written);
      break;
    }
  }
  port.Close();

  // At the end of the wait a bare "DE" is the register's, as it completes the
  // exchange; anything else that came is not.
  if (verdict == SearchAnswer::kNothing && !collected.empty()) {
    verdict = JudgeSearchAnswer(collected + kEndOfTransmission);
    if (verdict == SearchAnswer::kRegister)
      probe.answer_time = std::chrono::duration_cast<std::chrono::microseconds>(answer_wait);
    else
      verdict = SearchAnswer::kOther;
  }
  switch (verdict) {
    case SearchAnswer::kRegister:
      probe.result = ProbeResult::kRegister;
      break;
    case SearchAnswer::kOther:
      probe.result = ProbeResult::kOtherAnswer;
      break;
    case SearchAnswer::kNothing:
      probe.result = ProbeResult::kSilent;
      break;
  }
  if (!collected.empty()) probe.detail = TraceBytes(collected);
  return probe;
}

std::vector<std::string> DiscoveryCandidates(const std::vector<std::string>& named,
                                             const DeviceRoots& roots) {
  if (!named.empty()) return named;
  return ListSerialDevices(roots);
}

std::vector<Probe> FindRegisters(const std::vector<std::string>& named, const DiscoveryOptions& options,
                                 const std::function<void(const Probe&)>& on_probe) {
  std::vector<Probe> probes;
  std::set<std::string> tried;
  for (const std::string& name : DiscoveryCandidates(named, options.roots)) {
    Probe probe;
    if (!tried.insert(DeviceIdentity(name)).second) {
      probe.port = name;
      probe.result = ProbeResult::kSameDevice;
    } else {
      std::unique_ptr<Port> port = MakePortForName(name);
      probe = ProbePort(*port, name, options.speed, options.answer_wait);
    }
    if (on_probe) on_probe(probe);
    probes.push_back(std::move(probe));
  }
  return probes;
}

std::vector<std::string> RegistersFound(const std::vector<Probe>& probes) {
  std::vector<std::string> found;
  for (const Probe& probe : probes)
    if (probe.result == ProbeResult::kRegister) found.push_back(probe.port);
  return found;
}

std::string DescribeProbe(const Probe& probe, std::chrono::milliseconds answer_wait) {
  switch (probe.result) {
    case ProbeResult::kRegister:
      // A refusal ("DE" and its number) is said; the plain acknowledgement is not.
      return "a register answered in " + Milliseconds(probe.answer_time) +
             (probe.detail.find(kErrorMarker) == std::string::npos ? "" : " (" + probe.detail + ")");
    case ProbeResult::kSilent:
      return "no answer within " + std::to_string(answer_wait.count()) + " ms";
    case ProbeResult::kOtherAnswer:
      return "answered, but not as a register does: " + probe.detail;
    case ProbeResult::kBusy:
      return "held by another program, left alone";
    case ProbeResult::kCannotOpen:
      return "cannot be opened: " + probe.detail;
    case ProbeResult::kSetUpFailed:
      return "cannot be set up: " + probe.detail;
    case ProbeResult::kSameDevice:
      return "the same device as a name tried before";
  }
  return {};
}

}  // namespace ermolux
