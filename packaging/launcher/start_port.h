// A start whose port is wrong. Before the launcher starts a station it opens
// param.ini's port as the station will, and closes it again at once (nothing
// is sent). When the port cannot be opened (no such device, no permission,
// held by another program), the register is looked for among the computer's
// serial devices: a single register found is saved into param.ini's [port]
// and the station uses it; otherwise the station starts with its parameters
// dialog open, so that the operator picks the port there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "link/register_discovery.h"

namespace ermolux::launch {

enum class StartPort {
  kOpens,       // param.ini's port opens: the station starts as asked
  kNotChecked,  // param.ini cannot be read, or another station holds the
                // folder: the station itself says what is wrong
  kSaved,       // the port did not open; the one register found was saved
  kNotFound,    // the port did not open; no register answered, or several did
};

struct StartPortCheck {
  StartPort outcome = StartPort::kNotChecked;
  std::string port;                // param.ini's port as it was
  std::string reason;              // why it did not open: the device and the system's words
  std::vector<std::string> found;  // the ports that answered like a register
};

// Checks the port of the param.ini in `folder` and, when it cannot be
// opened, searches (at param.ini's baud rate, or 9600 when that is not one)
// and saves a single answer. `search` gives the answer wait and where the
// serial devices are listed. Each step is a log line.
StartPortCheck CheckStartPort(const std::filesystem::path& folder, DiscoveryOptions search = {});

// Whether the launcher checks the port before starting the program with
// `arguments`: only for a plain start of a station (no job command line, no
// request such as --check-settings, and not --settings, where the operator
// is about to pick the port anyway).
bool ChecksPortBeforeStart(const std::vector<std::string>& arguments);

}  // namespace ermolux::launch
