/*
 * Tries the configured port before a start and looks for a replacement when it does not open.
 * CheckStartPort takes the folder's lock, reads the settings, tests the port through
 * OpeningFailure and only then searches, saving a single answer. Its outcome starts as
 * kNotChecked, so the early returns need not set it. ChecksPortBeforeStart tells the caller
 * beforehand whether the check applies.
 */
#include "packaging/launcher/start_port.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>

#include "common/log.h"
#include "link/port_for_name.h"
#include "link/serial_port.h"
#include "settings/param_file.h"
#include "station/folder_lock.h"
#include "text/code_page.h"

namespace ermolux::launch {

namespace fs = std::filesystem;

namespace {

// Why `name` cannot be opened as the station opens it; nothing when it opens.
std::optional<std::string> OpeningFailure(const std::string& name) {
  const std::string address = PortAddressForName(name);
  if (address.empty()) return "\"" + name + "\" names no device";
  std::unique_ptr<Port> port = MakePortForName(name);
  if (port->Open(address)) {
    port->Close();
    return std::nullopt;
  }
  // errno is copied at once, because the calls that build the message could overwrite it.
  const int err = errno;
  return address + ": " + port->OpenFailure(err);
}

}  // namespace

// An empty list gives true as well: a start without arguments is the plainest one.
bool ChecksPortBeforeStart(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (argument != "--auto-start") return false;
  return true;
}

StartPortCheck CheckStartPort(const fs::path& folder, DiscoveryOptions search) {
  StartPortCheck check;
  // A station already running in the folder has its port open and its
  // settings in use: neither is for the launcher to change.
  const FolderLock::Attempt lock = FolderLock::Take(folder.string());
  // Returns before param.ini is read, so the port and the reason stay empty.
  if (!lock.lock) return check;

  const std::string param_path = (folder / kParamFileName).string();
  Parameters settings;
  try {
    settings = ReadParameters(ParamReader::StartUp, param_path).params;
  } catch (const std::exception&) {
    return check;
  }
  check.port = settings.Port;
  // param.ini keeps its texts in Windows-1253, so the log gets a converted copy; the port is
  // opened by the name as stored.
  const std::string shown = Cp1253ToUtf8(settings.Port);
  const std::optional<std::string> failure = OpeningFailure(settings.Port);
  if (!failure) {
    check.outcome = StartPort::kOpens;
    return check;
  }
  check.reason = *failure;
  // `search` is this function's own copy. A baud text that is no rate leaves the speed that came
  // with it.
  if (const std::optional<speed_t> speed = SpeedFromBaudText(settings.Baud)) search.speed = *speed;
  LogEvent("port " + shown + " cannot be opened (" + check.reason +
               "); looking for the register among the serial devices",
           LogPriority::Warning);

  // The empty list asks for every serial device present instead of named ports.
  const std::vector<Probe> probes = FindRegisters({}, search, [&](const Probe& probe) {
    LogEvent("  " + probe.port + ": " + DescribeProbe(probe, search.answer_wait));
  });
  check.found = RegistersFound(probes);
  // Several answers are not narrowed down, since nothing here tells which register is meant.
  if (check.found.size() == 1) {
    try {
      WritePortSetting(check.found.front(), param_path);
      check.outcome = StartPort::kSaved;
      LogEvent("register found at " + check.found.front() + "; port saved in " + param_path);
      return check;
    } catch (const std::exception& error) {
      // The failed save falls through to kNotFound, although `found` still holds the one port,
      // because param.ini was not updated for the program to use.
      LogEvent("register found at " + check.found.front() + ", but the port cannot be saved in " +
                   param_path + ": " + error.what(),
               LogPriority::Error);
    }
  } else if (check.found.empty()) {
    // No probes at all means that there was no device to ask, which is logged differently from
    // devices that stayed silent.
    LogEvent(probes.empty() ? "no serial device found" : "no register answered", LogPriority::Warning);
  } else {
    LogEvent(std::to_string(check.found.size()) + " registers answered; nothing saved",
             LogPriority::Warning);
  }
  check.outcome = StartPort::kNotFound;
  return check;
}

}  // namespace ermolux::launch
