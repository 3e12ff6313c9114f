// The platform layer on real pseudo-terminals: exclusive opening, the line
// setting, the three ways a read ends, and a hang-up seen as the device gone.
#include "link/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "link_test_support.h"
#include "support/loopback_terminal.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;
using testing::Since;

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
    ASSERT_FALSE(peer_.path().empty());
    ASSERT_TRUE(port_.Open(peer_.path()));
    ASSERT_TRUE(port_.SetLine(B9600));
  }
  void TearDown() override { port_.Close(); }
  void PeerWrites(const std::string& bytes) { ASSERT_TRUE(peer_.Write(bytes)); }
  std::string Read(std::size_t size = 255) {
    std::string buffer(size, '\0');
    buffer.resize(port_.Read(buffer.data(), size, timeouts_));
    return buffer;
  }

  // Wide apart, so that the three ways a read ends tell apart under load.
  ReadTimeouts timeouts_{milliseconds(150), milliseconds(1200)};
  LoopbackTerminal peer_;
  SerialPort port_;
};

TEST_F(ReadTimeoutTest, SilentLineReturnsNothingAfterTheTotalTime) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(), "");
  EXPECT_GE(Since(start), milliseconds(1200));
  EXPECT_FALSE(port_.DeviceGone());
}

TEST_F(ReadTimeoutTest, EndOfTransmissionEndsTheReadAtOnce) {
  PeerWrites("ab\x04");
  // Bytes that follow well within the gap are not taken: the end byte ended the read.
  std::thread peer([this] {
    std::this_thread::sleep_for(milliseconds(40));
    PeerWrites("cd");
  });
  EXPECT_EQ(Read(), "ab\x04");
  peer.join();
  EXPECT_EQ(Read(), "cd");
}

TEST_F(ReadTimeoutTest, BytesWithoutEndReturnAfterTheGap) {
  PeerWrites("DE2");
  // Bytes that come after the gap but within the total time start the next
  // read. The peer writes them as soon as the first read has returned, and
  // at the latest 700 ms in: a read that waited for the total time would
  // take them too.
  std::mutex mutex;
  std::condition_variable returned;
  bool first_read_done = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    returned.wait_for(lock, milliseconds(700), [&] { return first_read_done; });
    PeerWrites("XY");
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(), "DE2");
  EXPECT_GE(Since(start), milliseconds(150));
  {
    std::lock_guard<std::mutex> lock(mutex);
    first_read_done = true;
  }
  returned.notify_one();
  peer.join();
  EXPECT_EQ(Read(), "XY");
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

struct GoneCase {
  const char* name;
  bool pending_bytes;  // the other side wrote before it hung up
};

class HangUpTest : public ::testing::TestWithParam<GoneCase> {};

TEST_P(HangUpTest, ReadAfterTheOtherSideClosesReportsTheDeviceGone) {
  LoopbackTerminal peer;
  ASSERT_FALSE(peer.path().empty());
  SerialPort port;
  ASSERT_TRUE(port.Open(peer.path()));
  ASSERT_TRUE(port.SetLine(B9600));
  EXPECT_FALSE(port.DeviceGone());
  if (GetParam().pending_bytes) {
    ASSERT_TRUE(peer.Write("00"));
  }
  peer.HangUp();
  char buffer[16];
  port.Read(buffer, sizeof buffer, {milliseconds(20), milliseconds(50)});
  EXPECT_TRUE(port.DeviceGone());
  EXPECT_EQ(port.Write("KXCL\r", 5, milliseconds(15)), 0u);
  port.Close();
  EXPECT_FALSE(port.DeviceGone());
}

INSTANTIATE_TEST_SUITE_P(Lines, HangUpTest,
                         ::testing::Values(GoneCase{"silent", false}, GoneCase{"bytes_left", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The write of a command meets the hang-up itself: nothing leaves, and the
// device is gone from then on without the port asking anything before.
TEST(HangUp, WriteToAHungUpLineWritesNothingAndTheDeviceIsGone) {
  LoopbackTerminal peer;
  ASSERT_FALSE(peer.path().empty());
  SerialPort port;
  ASSERT_TRUE(port.Open(peer.path()));
  ASSERT_TRUE(port.SetLine(B9600));
  peer.HangUp();
  EXPECT_EQ(port.Write("KXCL\r", 5, milliseconds(15)), 0u);
  EXPECT_TRUE(port.DeviceGone());
}

// Between exchanges nothing is read or written: DeviceGone tells only what
// the transfers met, and the probe asks the line once.
TEST(HangUp, ProbeSeesAHangUpWithoutATransfer) {
  LoopbackTerminal peer;
  ASSERT_FALSE(peer.path().empty());
  SerialPort port;
  ASSERT_TRUE(port.Open(peer.path()));
  ASSERT_TRUE(port.SetLine(B9600));
  EXPECT_FALSE(port.ProbeDeviceGone()) << "a line that is there";
  peer.HangUp();
  EXPECT_FALSE(port.DeviceGone()) << "no transfer has met the hang-up yet";
  EXPECT_TRUE(port.ProbeDeviceGone());
  EXPECT_TRUE(port.DeviceGone()) << "what the probe saw is kept";
  port.Close();
  EXPECT_FALSE(port.ProbeDeviceGone());
}

}  // namespace
}  // namespace ermolux
