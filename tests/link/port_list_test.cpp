// The serial devices offered in the port box, found in a device tree and a
// sysfs tree made for the test, and the advice for a device not permitted.
#include "link/port_list.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/test_folder.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path, const std::string& content = "") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

TEST(ListSerialDevices, StableNamesThenUsbThenPresentSerialPorts) {
  const fs::path root = testing::FreshTestFolder("ports");
  const fs::path dev = root / "dev";
  const fs::path sys = root / "sys";
  for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyS2",
                           "ttyS", "ttySx", "tty0", "null"})
    Touch(dev / name);
  fs::create_directories(dev / "serial" / "by-id");
  fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-Maker_Adapter_A1-if00-port0");
  fs::create_symlink("../../ttyACM0", dev / "serial" / "by-id" / "usb-Board_B2-if00");
  Touch(sys / "ttyS0" / "type", "4\n");   // a 16550A
  Touch(sys / "ttyS1" / "type", "0\n");   // no hardware behind it
  Touch(sys / "ttyS2" / "type", "4\n");
  Touch(sys / "ttyS10" / "type", "4\n");  // ttyS2 comes before ttyS10

  const std::vector<std::string> expected = {
      (dev / "serial" / "by-id" / "usb-Board_B2-if00").string(),
      (dev / "serial" / "by-id" / "usb-Maker_Adapter_A1-if00-port0").string(),
      (dev / "ttyUSB0").string(),
      (dev / "ttyUSB1").string(),
      (dev / "ttyACM0").string(),
      (dev / "ttyS0").string(),
      (dev / "ttyS2").string(),
      (dev / "ttyS10").string(),
  };
  EXPECT_EQ(ListSerialDevices({dev.string(), sys.string()}), expected);
}

TEST(ListSerialDevices, NothingWhereThereIsNoDeviceFolder) {
  const fs::path root = testing::FreshTestFolder("ports");
  EXPECT_TRUE(ListSerialDevices({(root / "none").string(), (root / "none").string()}).empty());
}

TEST(PermissionAdvice, NamesTheGroupThatOwnsTheDevice) {
  const fs::path root = testing::FreshTestFolder("ports");
  Touch(root / "ttyUSB0");
  const struct group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  const std::string advice = PermissionAdvice((root / "ttyUSB0").string());
  EXPECT_NE(advice.find(std::string("ομάδα ") + own->gr_name), std::string::npos) << advice;
  EXPECT_NE(advice.find(std::string("usermod -aG ") + own->gr_name), std::string::npos) << advice;
  EXPECT_EQ(PermissionAdvice((root / "absent").string()), "");
}

}  // namespace
}  // namespace ermolux
