// The platform layer without a terminal: port names, baud texts, devices it
// refuses, and a closed port.
#include "link/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/scratch_dir.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;

// Rounds down to whole milliseconds, so a check such as Since(start) >= 60 ms passes only once the
// full 60 ms have gone by: 59.9 ms counts as 59. The steady clock keeps changes of the system time
// out of the measurement.
std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

struct NameCase {
  // Becomes part of the generated test name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  const char* port;
  const char* env_value;  // ERMOLUX_COM<n> for the case, or nullptr (unset)
  // An empty string means that the name maps to no device.
  const char* expected;
};

class PortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameTest, MapsToDevice) {
  const NameCase& c = GetParam();
  // Variables already set in the shell that runs the tests would otherwise change the expected
  // paths.
  for (int n = 1; n <= 9; ++n) ::unsetenv(("ERMOLUX_COM" + std::to_string(n)).c_str());
  // Only the variable for port 3 is ever set, so a row with an env_value has to ask for com3 to
  // see its effect.
  if (c.env_value != nullptr) ::setenv("ERMOLUX_COM3", c.env_value, 1);
  EXPECT_EQ(DevicePathForPort(c.port), c.expected);
  ::unsetenv("ERMOLUX_COM3");
}

// Port n maps to ttyS(n-1), so Com9 gives /dev/ttyS8, and a variable set to an empty string counts
// as unset. Blanks are accepted after the name but not before it.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(NameCase{"com1", "com1", nullptr, "/dev/ttyS0"},
                      NameCase{"COM6_upper_case", "COM6", nullptr, "/dev/ttyS5"},
                      NameCase{"Com9_mixed_case", "Com9", nullptr, "/dev/ttyS8"},
                      NameCase{"com3_from_environment", "com3", "/dev/pts/77", "/dev/pts/77"},
                      NameCase{"com3_empty_environment", "com3", "", "/dev/ttyS2"},
                      NameCase{"trailing_blanks", "com2  ", nullptr, "/dev/ttyS1"},
                      NameCase{"leading_blank_unknown", " com2", nullptr, ""},
                      NameCase{"device_path", "/dev/ttyUSB0", nullptr, "/dev/ttyUSB0"},
                      NameCase{"com0_unknown", "com0", nullptr, ""},
                      NameCase{"com10_unknown", "com10", nullptr, ""},
                      NameCase{"relative_name_unknown", "ttyS0", nullptr, ""},
                      NameCase{"empty", "", nullptr, ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct BaudCase {
  const char* name;
  const char* baud;
  std::optional<speed_t> expected;
};

class BaudTextTest : public ::testing::TestWithParam<BaudCase> {};

TEST_P(BaudTextTest, GivesTermiosSpeed) {
  EXPECT_EQ(SpeedFromBaudText(GetParam().baud), GetParam().expected);
}

// The whole text has to be a rate that termios knows: 12345 is a number but has no speed constant,
// and 96000000000 does not fit in 32 bits. Unlike port names, a leading blank is accepted here.
INSTANTIATE_TEST_SUITE_P(
    Bauds, BaudTextTest,
    ::testing::Values(BaudCase{"r9600", "9600", B9600}, BaudCase{"r4800", "4800", B4800},
                      BaudCase{"r2400", "2400", B2400}, BaudCase{"r1200", "1200", B1200},
                      BaudCase{"r115200", "115200", B115200}, BaudCase{"blanks_around", " 9600 ", B9600},
                      BaudCase{"letters", "96OO", std::nullopt}, BaudCase{"empty", "", std::nullopt},
                      BaudCase{"not_a_rate", "12345", std::nullopt},
                      BaudCase{"signed", "-9600", std::nullopt},
                      BaudCase{"mode_text", "9600,n,8,1", std::nullopt},
                      BaudCase{"huge", "96000000000", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SerialPortOpen, RefusesMissingDeviceAndPlainFile) {
  testing::TempDir dir;
  dir.Write("plain", "do not write here");
  SerialPort port;
  EXPECT_FALSE(port.Open(dir.File("missing")));
  // Checked straight after the failed Open, because a later call may overwrite errno.
  EXPECT_EQ(errno, ENOENT);
  // This path exists, so the refusal has to come from what the file is, not from a failed lookup.
  EXPECT_FALSE(port.Open(dir.File("plain")));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Open(""));
}

TEST(SerialPortClosed, ReadsAsASilentLineAndWritesNothing) {
  SerialPort port;
  auto start = std::chrono::steady_clock::now();
  char buffer[8];
  // With no bytes arriving the 20 ms gap never starts, so the read lasts the total time of 60 ms
  // even without a device.
  EXPECT_EQ(port.Read(buffer, sizeof buffer, {milliseconds(20), milliseconds(60)}), 0u);
  EXPECT_GE(Since(start), milliseconds(60));
  EXPECT_EQ(port.Write("KXCL\r", 5, milliseconds(15)), 0u);
}

}  // namespace
}  // namespace ermolux
