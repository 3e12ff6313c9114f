// The serial devices offered in the port box, found in a device tree and a
// sysfs tree made for the test, and the advice for a device not permitted.
#include "link/port_list.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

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
  for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyS",
                           "ttySx", "tty0", "null"})
    Touch(dev / name);
  fs::create_directories(dev / "serial" / "by-id");
  fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-Maker_Adapter_A1-if00-port0");
  fs::create_symlink("../../ttyACM0", dev / "serial" / "by-id" / "usb-Board_B2-if00");
  Touch(sys / "ttyS0" / "type", "4\n");  // a 16550A
  Touch(sys / "ttyS1" / "type", "0\n");  // no hardware behind it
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

// A group other than root that a file of the test can be given: the
// process's own when it is not root's, otherwise one that root hands over.
std::optional<gid_t> NonRootGroup() {
  if (::getegid() != 0) return ::getegid();
  for (const char* name : {"dialout", "nogroup", "users"})
    if (const struct group* found = ::getgrnam(name); found != nullptr && found->gr_gid != 0)
      return found->gr_gid;
  return std::nullopt;
}

struct AdviceCase {
  const char* name;
  bool root_group;     // the device belongs to root's group (else to another)
  mode_t mode;         // the device's permission bits
  bool process_holds;  // the process holds the device's group
  bool account_holds;  // the account has the group in the database
  DeviceAccess::Remedy remedy;
};

class PermissionAdviceFor : public ::testing::TestWithParam<AdviceCase> {};

// The advice names a group only when joining it helps; the user's groups
// are given, the device is a real file with its group and mode.
TEST_P(PermissionAdviceFor, NamesAGroupOnlyWhenJoiningItHelps) {
  const AdviceCase& row = GetParam();
  const fs::path root = testing::FreshTestFolder("ports");
  const fs::path device = root / "ttyUSB0";
  Touch(device);
  gid_t gid = 0;
  if (row.root_group) {
    if (::getegid() != 0) GTEST_SKIP() << "only root makes a file of root's group";
  } else {
    const std::optional<gid_t> other = NonRootGroup();
    if (!other) GTEST_SKIP() << "no group but root to give the device";
    gid = *other;
  }
  ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), gid), 0);
  ASSERT_EQ(::chmod(device.c_str(), row.mode), 0);
  const struct group* owner = ::getgrgid(gid);
  ASSERT_NE(owner, nullptr);
  const std::string group_name = owner->gr_name;

  UserGroups user;
  user.user = "maria";
  user.process = {gid + 1000};
  user.account = {gid + 1000};
  if (row.process_holds) user.process.push_back(gid);
  if (row.account_holds) user.account.push_back(gid);

  const DeviceAccess access = DeviceAccessFor(device.string(), user);
  EXPECT_EQ(access.remedy, row.remedy);
  const std::string advice = PermissionAdvice(device.string(), user);
  switch (row.remedy) {
    case DeviceAccess::Remedy::kJoinGroup:
      EXPECT_EQ(access.group, group_name);
      EXPECT_NE(advice.find("ομάδα " + group_name + " (sudo usermod -aG " + group_name + " maria)"),
                std::string::npos)
          << advice;
      EXPECT_NE(advice.find(device.string()), std::string::npos) << advice;
      break;
    case DeviceAccess::Remedy::kLogInAgain:
      EXPECT_NE(advice.find("συνδεθείτε ξανά"), std::string::npos) << advice;
      EXPECT_EQ(advice.find("usermod"), std::string::npos) << advice;
      EXPECT_EQ(advice.find(group_name), std::string::npos) << advice;
      break;
    case DeviceAccess::Remedy::kNone:
      EXPECT_EQ(advice, "");
      break;
  }
  EXPECT_EQ(advice.find("ομάδα root"), std::string::npos) << advice;
  EXPECT_EQ(advice.find("-aG root"), std::string::npos) << advice;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionAdviceFor,
    ::testing::Values(
        AdviceCase{"JoinTheDevicesGroup", false, 0660, false, false, DeviceAccess::Remedy::kJoinGroup},
        AdviceCase{"JoinedSinceTheLogin", false, 0660, false, true, DeviceAccess::Remedy::kLogInAgain},
        AdviceCase{"GroupHeldAlready", false, 0660, true, true, DeviceAccess::Remedy::kNone},
        AdviceCase{"RootsGroupIsNoRemedy", true, 0660, false, false, DeviceAccess::Remedy::kNone},
        AdviceCase{"ModeClosedToTheGroup", false, 0600, false, false, DeviceAccess::Remedy::kNone},
        AdviceCase{"GroupMayOnlyRead", false, 0640, false, false, DeviceAccess::Remedy::kNone}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PermissionAdvice, NothingForADeviceThatIsNotThere) {
  const fs::path root = testing::FreshTestFolder("ports");
  UserGroups user;
  user.user = "maria";
  EXPECT_EQ(DeviceAccessFor((root / "absent").string(), user).remedy, DeviceAccess::Remedy::kNone);
  EXPECT_EQ(PermissionAdvice((root / "absent").string(), user), "");
}

// The user that runs the tests, as the programs see their own.
TEST(UserGroups, TheProcessHoldsItsEffectiveGroupAndTheAccountItsPrimaryOne) {
  const UserGroups user = UserGroups::Current();
  EXPECT_NE(std::find(user.process.begin(), user.process.end(), ::getegid()), user.process.end());
  const struct passwd* account = ::getpwuid(::geteuid());
  if (account == nullptr) GTEST_SKIP() << "the user has no account entry";
  EXPECT_EQ(user.user, account->pw_name);
  EXPECT_NE(std::find(user.account.begin(), user.account.end(), account->pw_gid), user.account.end());
}

}  // namespace
}  // namespace ermolux
