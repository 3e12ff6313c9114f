// The serial devices present on this computer, for the port box of the
// parameters dialog, and the advice for a device that may not be opened.
#pragma once

#include <string>
#include <vector>

namespace ermolux {

// Where the devices and their descriptions are found; tests point these at
// folders of their own.
struct DeviceRoots {
  std::string dev = "/dev";
  std::string sys = "/sys/class/tty";
};

// Device paths, each usable as a port name as it stands: the stable names
// under /dev/serial/by-id (sorted), then the ttyUSB and ttyACM devices, then
// the ttyS devices whose hardware is present (its type in sysfs is not 0), in
// natural order (ttyS2 before ttyS10).
std::vector<std::string> ListSerialDevices(const DeviceRoots& roots = {});

// For a device that could not be opened for lack of permission: a Greek
// sentence that names the group owning the device (usually dialout) and how
// to join it. Empty when the device is missing or the group is unknown.
std::string PermissionAdvice(const std::string& device_path);

}  // namespace ermolux
