// The platform layer: port names, baud texts, exclusive opening, and the
// read time-outs on a real pseudo-terminal.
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

#include "link_test_support.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;
using testing::Since;

struct NameCase {
  const char* name;
  const char* port;
  const char* env_value;  // ERMOLUX_COM<n> for the case, or nullptr (unset)
  const char* expected;
};

class PortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameTest, MapsToDevice) {
  const NameCase& c = GetParam();
  for (int n = 1; n <= 9; ++n) ::unsetenv(("ERMOLUX_COM" + std::to_string(n)).c_str());
  if (c.env_value != nullptr) ::setenv("ERMOLUX_COM3", c.env_value, 1);
  EXPECT_EQ(DevicePathForPort(c.port), c.expected);
  ::unsetenv("ERMOLUX_COM3");
}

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
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(port.Open(dir.File("plain")));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Open(""));
}

TEST(SerialPortOpen, IsExclusiveUntilClosed) {
  testing::SimulatorThread sim;
  SerialPort first;
  SerialPort second;
  ASSERT_TRUE(first.Open(sim.path()));
  EXPECT_FALSE(second.Open(sim.path()));
  first.Close();
  EXPECT_TRUE(second.Open(sim.path()));
}

TEST(SerialPortLine, AppliesRaw8N1AtTheGivenSpeed) {
  testing::SimulatorThread sim;
  SerialPort port;
  ASSERT_TRUE(port.Open(sim.path()));
  ASSERT_TRUE(port.SetLine(B4800));
  termios line{};
  ASSERT_EQ(::tcgetattr(port.fd(), &line), 0);
  EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B4800));
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(line.c_cflag & CLOCAL, 0u);
  EXPECT_NE(line.c_cflag & CREAD, 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

// A peer on the other side of a pseudo-terminal that the test writes to directly.
class ReadTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    ASSERT_TRUE(port_.Open(::ptsname(master_)));
    ASSERT_TRUE(port_.SetLine(B9600));
  }
  void TearDown() override {
    port_.Close();
    ::close(master_);
  }
  void PeerWrites(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Read(std::size_t size = 255) {
    std::string buffer(size, '\0');
    buffer.resize(port_.Read(buffer.data(), size, timeouts_));
    return buffer;
  }

  // Wide apart, so that the three ways a read ends tell apart under load.
  ReadTimeouts timeouts_{milliseconds(150), milliseconds(1200)};
  int master_ = -1;
  SerialPort port_;
};

TEST_F(ReadTimeoutTest, SilentLineReturnsNothingAfterTheTotalTime) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(), "");
  EXPECT_GE(Since(start), milliseconds(1200));
  EXPECT_LT(Since(start), milliseconds(2500));
}

TEST_F(ReadTimeoutTest, EndOfTransmissionEndsTheReadAtOnce) {
  PeerWrites("ab\x04");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(), "ab\x04");
  EXPECT_LT(Since(start), milliseconds(140));  // well before the inter-byte gap
}

TEST_F(ReadTimeoutTest, BytesWithoutEndReturnAfterTheGap) {
  PeerWrites("DE2");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(), "DE2");
  EXPECT_GE(Since(start), milliseconds(150));
  EXPECT_LT(Since(start), milliseconds(1100));
}

TEST_F(ReadTimeoutTest, BytesSpreadOverTimeAreGatheredWithinTheGap) {
  std::thread peer([this] {
    PeerWrites("KX");
    std::this_thread::sleep_for(milliseconds(40));
    PeerWrites("CL");
    std::this_thread::sleep_for(milliseconds(40));
    PeerWrites("\x04");
  });
  EXPECT_EQ(Read(), "KXCL\x04");
  peer.join();
}

TEST_F(ReadTimeoutTest, ReadsAtMostTheBytesAsked) {
  PeerWrites(std::string(300, 'x'));
  EXPECT_EQ(Read(255).size(), 255u);
  EXPECT_EQ(Read(255).size(), 45u);
}

TEST(SerialPortClosed, ReadsAsASilentLineAndWritesNothing) {
  SerialPort port;
  auto start = std::chrono::steady_clock::now();
  char buffer[8];
  EXPECT_EQ(port.Read(buffer, sizeof buffer, {milliseconds(20), milliseconds(60)}), 0u);
  EXPECT_GE(Since(start), milliseconds(60));
  EXPECT_EQ(port.Write("KXCL\r", 5, milliseconds(15)), 0u);
}

}  // namespace
}  // namespace ermolux
