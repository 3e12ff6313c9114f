#include "link/port_list.h"

#include <grp.h>
#include <sys/stat.h>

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
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](unsigned char ch) { return std::isdigit(ch); }))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

bool HardwarePresent(const fs::path& sys, const std::string& name) {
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
  for (const char* prefix : {"ttyUSB", "ttyACM"})
    for (const std::string& name : NamesWithPrefix(dev, prefix)) devices.push_back((dev / name).string());
  for (const std::string& name : NamesWithPrefix(dev, "ttyS"))
    if (HardwarePresent(roots.sys, name)) devices.push_back((dev / name).string());
  return devices;
}

std::string PermissionAdvice(const std::string& device_path) {
  struct stat info {};
  if (::stat(device_path.c_str(), &info) != 0) return {};
  const struct group* owner = ::getgrgid(info.st_gid);
  if (owner == nullptr || owner->gr_name == nullptr) return {};
  const std::string group = owner->gr_name;
  return "Δεν επιτρέπεται η πρόσβαση στη συσκευή " + device_path +
         ". Προσθέστε τον χρήστη στην ομάδα " + group + " (sudo usermod -aG " + group +
         " ΧΡΗΣΤΗΣ) και συνδεθείτε ξανά.";
}

}  // namespace ermolux
