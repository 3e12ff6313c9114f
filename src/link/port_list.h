// The serial devices present on this computer, for the port box of the
// parameters dialog, and the advice for a device that may not be opened.
#pragma once

#include <sys/types.h>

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

// The groups of the user that runs the program: those the process holds
// now, and those the account has in the group database, which a process
// takes up only at the next login.
struct UserGroups {
  std::string user;            // the login name; empty when unknown
  std::vector<gid_t> process;  // effective and supplementary groups
  std::vector<gid_t> account;  // the account's groups in the database
  static UserGroups Current();
};

// What would let the user open a device that permission keeps closed.
struct DeviceAccess {
  enum class Remedy {
    kNone,        // no group helps: the device's group is root, its mode
                  // lets no group open it, or the process holds the group
                  // already; or the device is missing
    kJoinGroup,   // joining the device's group and logging in again
    kLogInAgain,  // the account is in the group since the process began
  };
  Remedy remedy = Remedy::kNone;
  std::string group;  // the device's group, for kJoinGroup
};
DeviceAccess DeviceAccessFor(const std::string& device_path, const UserGroups& user);

// For a device that could not be opened for lack of permission: a Greek
// sentence on how to put it right, naming the device's group only when
// joining it helps (never root). Empty when nothing the user can do helps.
std::string PermissionAdvice(const std::string& device_path,
                             const UserGroups& user = UserGroups::Current());

}  // namespace ermolux
