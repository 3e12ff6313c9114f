// The simulator's serving loop in-process: command framing, what it renders,
// answer delay and byte pacing, its symbolic link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/serial_link.h"
#include "link_test_support.h"
#include "support/recording_view.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;
using testing::Since;
using testing::SimulatorThread;

LinkTimings Short() {
  LinkTimings timings;
  timings.answer_wait = milliseconds(400);
  return timings;
}

struct Bridge {
  explicit Bridge(const std::string& path) : link(view, Short(), dir.File("delay.inf")) {
    if (link.OpenPort(path, "9600", answer) != 0) throw std::runtime_error("cannot open " + path);
  }
  std::int16_t Send(const std::string& command) {
    link.SendCommand(command, answer, 0);
    return link.LastError();
  }
  testing::TempDir dir;
  testing::RecordingView view;
  SerialLink link;
  std::string answer;
};

TEST(SimulatorLoop, LineFeedAfterACommandsOwnCarriageReturnIsNoCommand) {
  ecrsim::SimOptions options;
  options.answers.push_back({"KXST", {"DE3"}});
  SimulatorThread sim(options);
  Bridge bridge(sim.path());
  EXPECT_EQ(bridge.Send("KX0. \r\n"), 0);  // the general edition's quantity key ends so
  EXPECT_EQ(bridge.Send("KX750* "), 0);
  EXPECT_EQ(bridge.Send("KXCO \x8A\r\n"), 0);  // a footer line
  EXPECT_EQ(bridge.Send("KXST"), 3);         // no stale answer byte was left to end it early
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"KX0. ", "KX750* ", "KXCO \x8A", "KXST"}));
}

TEST(SimulatorLoop, RendersOnlyWhatTheRegisterCarriedOut) {
  ecrsim::SimOptions options;
  options.answers.push_back({"R9", {"DE6"}});
  options.silent_first = 1;
  options.silent_match = "KX100R1";
  SimulatorThread sim(options);
  Bridge bridge(sim.path());
  EXPECT_EQ(bridge.Send("KX100R1\x85"), 0);  // answered at the second write, printed once
  EXPECT_EQ(bridge.Send("KX200R9\x8C"), 6);  // refused, not printed
  EXPECT_EQ(bridge.Send("KXT1"), 0);
  std::string receipt = sim.simulator().ReceiptText();
  EXPECT_EQ(receipt.find("Γ"), receipt.rfind("Γ")) << receipt;
  EXPECT_NE(receipt.find("Γ"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("Ψ"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("ΠΛΗΡΩΜΗ 1                           1.00"), std::string::npos) << receipt;
}

TEST(SimulatorLoop, AnswerDelayHoldsTheAnswer) {
  ecrsim::SimOptions options;
  options.answer_delay = milliseconds(150);
  SimulatorThread sim(options);
  Bridge bridge(sim.path());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.Send("KXCL"), 0);
  EXPECT_GE(Since(start), milliseconds(150));
}

struct PaceCase {
  const char* name;
  long baud;
  std::size_t command_length;
};

class PacingTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PacingTest, TakesAtLeastTheWireTimeBothWays) {
  const PaceCase& c = GetParam();
  ecrsim::SimOptions options;
  options.baud = c.baud;
  SimulatorThread sim(options);
  Bridge bridge(sim.path());
  std::string command = "KXCO " + std::string(c.command_length - 5, 'X');
  auto wire = milliseconds(static_cast<long>((c.command_length + 2) * 10 * 1000 / c.baud));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.Send(command), 0);
  EXPECT_GE(Since(start), wire);
  EXPECT_EQ(sim.Commands(), std::vector<std::string>{command});
}

INSTANTIATE_TEST_SUITE_P(Rates, PacingTest,
                         ::testing::Values(PaceCase{"b9600_95_bytes", 9600, 95}, PaceCase{"b1200_8_bytes", 1200, 8},
                                           PaceCase{"b2400_40_bytes", 2400, 40}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SimulatorLink, ReplacesAnOldLinkButNoFile) {
  testing::TempDir dir;
  std::string link_path = dir.File("tty");
  ASSERT_EQ(::symlink("/nonexistent", link_path.c_str()), 0);
  {
    ecrsim::SimOptions options;
    options.link_path = link_path;
    ecrsim::Simulator sim(options);
    char target[256] = {};
    ASSERT_GT(::readlink(link_path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.DevicePath(), target);
  }
  struct stat info {};
  EXPECT_NE(::lstat(link_path.c_str(), &info), 0);

  dir.Write("file", "keep me");
  ecrsim::SimOptions options;
  options.link_path = dir.File("file");
  EXPECT_THROW(ecrsim::Simulator{options}, std::runtime_error);
}

}  // namespace
}  // namespace ermolux
