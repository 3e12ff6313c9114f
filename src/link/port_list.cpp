/*
 * Lists serial devices by scanning the device folder, and works out why one may be closed to the
 * user by comparing its group with the user's groups. The listing reads only names and sysfs, and
 * opens no device. For the advice, UserGroups::Current takes a snapshot of process and account
 * groups, DeviceAccessFor weighs it against the device's owner and mode, and PermissionAdvice
 * turns the verdict into text. Failed lookups throw nothing: they shorten the list or leave the
 * remedy at kNone.
 */
#include "link/port_list.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace ermolux {
namespace {

namespace fs = std::filesystem;

// Names in the folder that begin with `prefix`, in natural order.
std::vector<std::string> NamesWithPrefix(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The rest of the name must be digits, at least one: "ttyS0" passes, "ttyS" and "ttyS0a" do
    // not.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](unsigned char ch) { return std::isdigit(ch); }))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    // With a shared prefix, the shorter name has the smaller number; equal lengths compare as
    // text.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

bool HardwarePresent(const fs::path& sys, const std::string& name) {
  // A missing or unreadable type file fails the extraction, and so counts as no hardware.
  std::ifstream type(sys / name / "type");
  int value = 0;
  return static_cast<bool>(type >> value) && value != 0;
}

}  // namespace

std::vector<std::string> ListSerialDevices(const DeviceRoots& roots) {
  std::vector<std::string> devices;
  const fs::path dev(roots.dev);
  std::error_code error;
  std::vector<std::string> stable;
  for (fs::directory_iterator it(dev / "serial" / "by-id", error), end; !error && it != end;
       it.increment(error))
    stable.push_back(it->path().string());
  std::sort(stable.begin(), stable.end());
  devices.insert(devices.end(), stable.begin(), stable.end());
  // A USB adapter with a stable name appears here again under its node name; the list does not
  // merge the two.
  for (const char* prefix : {"ttyUSB", "ttyACM"})
    for (const std::string& name : NamesWithPrefix(dev, prefix))
      devices.push_back((dev / name).string());
  for (const std::string& name : NamesWithPrefix(dev, "ttyS"))
    if (HardwarePresent(roots.sys, name)) devices.push_back((dev / name).string());
  return devices;
}

UserGroups UserGroups::Current() {
  UserGroups user;
  // getgroups may leave out the effective group, so it is added first; a duplicate does no harm to
  // a search.
  user.process.push_back(::getegid());
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    if (got > 0) user.process.insert(user.process.end(), groups.begin(), groups.begin() + got);
  }
  const struct passwd* account = ::getpwuid(::geteuid());
  if (account == nullptr || account->pw_name == nullptr) return user;
  user.user = account->pw_name;
  int size = 64;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<gid_t> groups(static_cast<std::size_t>(size));
    int found = size;
    // A buffer too small gives -1 and the needed count in `found`. With 100 groups, the first try
    // at 64 fails and the next has max(100, 128) = 128. After four failures `account` stays empty.
    if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &found) >= 0) {
      user.account.assign(groups.begin(), groups.begin() + found);
      break;
    }
    size = std::max(found, size * 2);
  }
  return user;
}

DeviceAccess DeviceAccessFor(const std::string& device_path, const UserGroups& user) {
  DeviceAccess access;
  struct stat info {};
  // stat follows links, so a by-id name is judged by the node behind it.
  if (::stat(device_path.c_str(), &info) != 0) return access;
  // Joining root's group is no remedy for anything; a mode that lets the
  // group neither read nor write is not helped by any group.
  if (info.st_gid == 0) return access;
  // Both bits are needed: mode 0620 ends here, 0660 goes on.
  if ((info.st_mode & S_IRGRP) == 0 || (info.st_mode & S_IWGRP) == 0) return access;
  auto holds = [&](const std::vector<gid_t>& groups) {
    return std::find(groups.begin(), groups.end(), info.st_gid) != groups.end();
  };
  // Checked before the account's groups: a group the process already holds is not what keeps the
  // device closed.
  if (holds(user.process)) return access;
  if (holds(user.account)) {
    access.remedy = DeviceAccess::Remedy::kLogInAgain;
    return access;
  }
  const struct group* owner = ::getgrgid(info.st_gid);
  if (owner == nullptr || owner->gr_name == nullptr || std::string(owner->gr_name) == "root")
    return access;
  access.remedy = DeviceAccess::Remedy::kJoinGroup;
  access.group = owner->gr_name;
  return access;
}

std::string PermissionAdvice(const std::string& device_path, const UserGroups& user) {
  const DeviceAccess access = DeviceAccessFor(device_path, user);
  switch (access.remedy) {
    case DeviceAccess::Remedy::kJoinGroup: {
      const std::string who = user.user.empty() ? "ΧΡΗΣΤΗΣ" : user.user;
      return "Δεν επιτρέπεται η πρόσβαση στη συσκευή " + device_path +
             ". Προσθέστε τον χρήστη στην ομάδα " + access.group + " (sudo usermod -aG " + access.group +
             " " + who + ") και συνδεθείτε ξανά.";
    }
    case DeviceAccess::Remedy::kLogInAgain:
      return "Ο χρήστης ανήκει ήδη στην ομάδα της συσκευής " + device_path +
             ", αλλά η σύνδεσή του είναι παλαιότερη: αποσυνδεθείτε και συνδεθείτε ξανά.";
    case DeviceAccess::Remedy::kNone:
      break;
  }
  return {};
}

}  // namespace ermolux
