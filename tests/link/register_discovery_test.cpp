// Finding the register: how the answer to the search command is judged, and
// the search itself on loopback pseudo-terminals (the simulator, a silent
// terminal, one that answers garbage, one that another holder keeps) and on
// the simulator behind TCP.
#include "link/register_discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "link_test_support.h"
#include "support/loopback_terminal.h"
#include "support/test_folder.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// ---- The answer ----

struct AnswerCase {
  const char* name;
  // What has been read from the port so far, which may be just the beginning of an answer.
  std::string collected;
  SearchAnswer expected;
};

class JudgeAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Judges the collected bytes alone, with no port or clock involved, so each row stands for one
// moment of a search.
TEST_P(JudgeAnswer, AsARegisterOrNot) {
  EXPECT_EQ(JudgeSearchAnswer(GetParam().collected), GetParam().expected);
}

// A register is known by \x04, with line ends allowed before it, or by DE and a number. An
// unfinished beginning such as D or DE counts as nothing yet, but once \x04 closes it the verdict
// is final: DE is a register, D is not. A closing \x04 does not redeem other text, as the echoed
// command shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeAnswer,
    ::testing::Values(AnswerCase{"Nothing", "", SearchAnswer::kNothing},
                      AnswerCase{"EndOfTransmission", "\x04", SearchAnswer::kRegister},
                      AnswerCase{"EndOfTransmissionAfterCr", "\r\n\x04", SearchAnswer::kRegister},
                      AnswerCase{"ErrorNumber", "DE2", SearchAnswer::kRegister},
                      AnswerCase{"ErrorNumberEnded", "DE84\r\x04", SearchAnswer::kRegister},
                      // The number may be on its way.
                      AnswerCase{"BareD", "D", SearchAnswer::kNothing},
                      AnswerCase{"BareDE", "DE", SearchAnswer::kNothing},
                      AnswerCase{"BareDEEnded", "DE\x04", SearchAnswer::kRegister},
                      AnswerCase{"BareDEnded", "D\x04", SearchAnswer::kOther},
                      AnswerCase{"Echo", "KXCL\r", SearchAnswer::kOther},
                      AnswerCase{"EchoThenEnd", "KXCL\r\x04", SearchAnswer::kOther},
                      AnswerCase{"ModemText", "\r\nOK\r\n", SearchAnswer::kOther},
                      AnswerCase{"TextAfterNumber", "DE2 ERROR", SearchAnswer::kOther},
                      AnswerCase{"Noise", std::string("\xFF\x80", 2), SearchAnswer::kOther}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- On pseudo-terminals ----

constexpr milliseconds kWait{400};

// Options for a simulator that gives one fixed answer to commands containing the match, used to
// imitate both a refusing register and a device that is none.
ecrsim::SimOptions Answering(const std::string& match, const std::string& answer) {
  ecrsim::SimOptions options;
  options.answers.push_back({match, {answer}});
  return options;
}

// Shortens the wait, since a silent port costs all of it. Tests that name their ports leave the
// roots at their default; the one that names none passes its own device tree.
DiscoveryOptions Quick(DeviceRoots roots = {}) {
  DiscoveryOptions options;
  options.answer_wait = kWait;
  options.roots = std::move(roots);
  return options;
}

// The result points into the given vector, so that must outlive it; nullptr means the port was not
// tried at all.
const Probe* ProbeOf(const std::vector<Probe>& probes, const std::string& port) {
  for (const Probe& probe : probes)
    if (probe.port == port) return &probe;
  return nullptr;
}

TEST(FindRegisters, OnlyTheSimulatorAnswersLikeARegister) {
  testing::SimulatorThread sim;
  testing::SimulatorThread garbage(Answering("KXCL", "\x15?SYNTAX\r\n"));
  LoopbackTerminal silent;
  ASSERT_FALSE(silent.path().empty());

  std::vector<std::string> heard;
  const std::vector<Probe> probes =
      FindRegisters({silent.path(), garbage.path(), sim.path()}, Quick(),
                    [&](const Probe& probe) { heard.push_back(probe.port); });
  // Fatal on purpose: the lines below index into the vector.
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(heard, (std::vector<std::string>{silent.path(), garbage.path(), sim.path()}));
  EXPECT_EQ(probes[0].result, ProbeResult::kSilent);
  EXPECT_EQ(probes[1].result, ProbeResult::kOtherAnswer);
  // The detail holds the answer in escaped form, so the control byte 0x15 appears as the four
  // characters \x15 at its start.
  EXPECT_EQ(probes[1].detail.rfind("\\x15", 0), 0u) << probes[1].detail;
  EXPECT_EQ(probes[2].result, ProbeResult::kRegister);
  EXPECT_GT(probes[2].answer_time.count(), 0);
  // An answer ends the probe's time early; a register is not made to use up the whole wait.
  EXPECT_LT(probes[2].answer_time, kWait);
  EXPECT_EQ(RegistersFound(probes), std::vector<std::string>{sim.path()});

  // Each got the search command alone, once.
  EXPECT_EQ(silent.Written(), "KXCL\r");
  EXPECT_EQ(garbage.Commands(), std::vector<std::string>{"KXCL"});
  EXPECT_EQ(sim.Commands(), std::vector<std::string>{"KXCL"});
}

TEST(FindRegisters, ARegisterThatAnswersWithAnErrorNumberIsARegister) {
  // Refusing the search command still proves that a register understood it, so DE2 counts as found
  // and is kept in the detail.
  testing::SimulatorThread refusing(Answering("KXCL", "DE2"));
  const std::vector<Probe> probes = FindRegisters({refusing.path()}, Quick());
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].result, ProbeResult::kRegister);
  EXPECT_EQ(probes[0].detail, "DE2");
}

TEST(FindRegisters, ADeviceAnotherHolderKeepsIsLeftUntouched) {
  testing::SimulatorThread held_sim;
  testing::SimulatorThread free_sim;
  SerialPort holder;  // as any program that locks the device holds it
  ASSERT_TRUE(holder.Open(held_sim.path()));
  // The holder sets a line speed of its own, so the comparison after the search has something to
  // compare.
  ASSERT_TRUE(holder.SetLine(B4800));
  // Line settings belong to the terminal, not to a descriptor, so a change made through another
  // descriptor would show up when read through the holder's.
  termios before{};
  ASSERT_EQ(::tcgetattr(holder.fd(), &before), 0);

  // The busy port comes first, which shows that the search goes on to the next one.
  const std::vector<Probe> probes = FindRegisters({held_sim.path(), free_sim.path()}, Quick());
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].result, ProbeResult::kBusy);
  EXPECT_EQ(probes[1].result, ProbeResult::kRegister);
  EXPECT_EQ(RegistersFound(probes), std::vector<std::string>{free_sim.path()});

  // Nothing reached the held register, and its line is as its holder set it.
  EXPECT_TRUE(held_sim.Commands().empty());
  termios after{};
  ASSERT_EQ(::tcgetattr(holder.fd(), &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  // The holder still has it.
  SerialPort other;
  // Opening fails as long as the holder's lock stands; it would succeed had the search released
  // it.
  EXPECT_FALSE(other.Open(held_sim.path()));
}

TEST(FindRegisters, PortsThatCannotBeOpenedAreSaidSo) {
  const fs::path dir = testing::FreshTestFolder("discovery");
  // Three different failures follow: a device that does not exist, a file that is no terminal, and
  // a name that is no port name.
  std::ofstream(dir / "plain-file") << "not a terminal";
  const std::vector<Probe> probes =
      FindRegisters({(dir / "ttyUSB9").string(), (dir / "plain-file").string(), "com42"}, Quick());
  ASSERT_EQ(probes.size(), 3u);
  for (const Probe& probe : probes) {
    EXPECT_EQ(probe.result, ProbeResult::kCannotOpen) << probe.port;
    // The reason must come with the result, since kCannotOpen alone does not tell these cases
    // apart.
    EXPECT_FALSE(probe.detail.empty()) << probe.port;
  }
  EXPECT_EQ(probes[2].detail, "no such port name");
  EXPECT_TRUE(RegistersFound(probes).empty());
  fs::remove_all(dir);
}

TEST(FindRegisters, ABaudRateTheLineRefusesIsASetUpFailure) {
  testing::SimulatorThread sim;
  DiscoveryOptions options = Quick();
  options.speed = static_cast<speed_t>(0x7777);  // no rate termios knows
  const std::vector<Probe> probes = FindRegisters({sim.path()}, options);
  ASSERT_EQ(probes.size(), 1u);
  // The port opens but its line cannot be set, which is told apart from kCannotOpen. The search
  // command must not go out on such a line, so the simulator's log stays empty.
  EXPECT_EQ(probes[0].result, ProbeResult::kSetUpFailed);
  EXPECT_TRUE(sim.Commands().empty());
}

TEST(FindRegisters, TheSimulatorBehindTcp) {
  ecrsim::SimOptions options;
  options.tcp_port = 0;
  testing::SimulatorThread sim(options);
  ASSERT_EQ(sim.path().rfind("tcp://127.0.0.1:", 0), 0u) << sim.path();
  // The second address is a loopback port where no listener is expected, so connecting to it
  // fails.
  const std::vector<Probe> probes = FindRegisters({sim.path(), "tcp://127.0.0.1:1"}, Quick());
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].result, ProbeResult::kRegister);
  EXPECT_EQ(probes[1].result, ProbeResult::kCannotOpen);
  EXPECT_EQ(sim.Commands(), std::vector<std::string>{"KXCL"});
}

// With no port named, the devices of the device tree are tried in the
// listing's order, and a device reached by two names is tried once.
TEST(FindRegisters, EveryDevicePresentWhenNoneIsNamed) {
  testing::SimulatorThread sim;
  testing::SimulatorThread garbage(Answering("KXCL", "garbage"));
  LoopbackTerminal silent;
  ASSERT_FALSE(silent.path().empty());
  const fs::path root = testing::FreshTestFolder("discovery");
  const fs::path dev = root / "dev";
  const fs::path sys = root / "sys";
  fs::create_directories(dev / "serial" / "by-id");
  // This name and ttyUSB0 below lead to the same simulator, as a real adapter has both a stable
  // name and a kernel name.
  fs::create_symlink(sim.path(), dev / "serial" / "by-id" / "usb-Maker_Register_R1-if00-port0");
  fs::create_symlink(sim.path(), dev / "ttyUSB0");
  fs::create_symlink(garbage.path(), dev / "ttyACM0");
  fs::create_symlink(silent.path(), dev / "ttyS0");
  // Leads to the same terminal as ttyS0, so if it were listed it would turn up as one more probe.
  fs::create_symlink(silent.path(), dev / "ttyS1");
  fs::create_directories(sys / "ttyS0");
  fs::create_directories(sys / "ttyS1");
  std::ofstream(sys / "ttyS0" / "type") << "4\n";
  std::ofstream(sys / "ttyS1" / "type") << "0\n";  // no UART behind it: not listed

  const std::string stable = (dev / "serial" / "by-id" / "usb-Maker_Register_R1-if00-port0").string();
  // The empty list is what sets off the search of the device tree under the given roots.
  const std::vector<Probe> probes = FindRegisters({}, Quick({dev.string(), sys.string()}));
  ASSERT_EQ(probes.size(), 4u);
  EXPECT_EQ(probes[0].port, stable);
  EXPECT_EQ(probes[0].result, ProbeResult::kRegister);
  EXPECT_EQ(probes[1].port, (dev / "ttyUSB0").string());
  // The second name is reported rather than dropped, but gets no command of its own: the
  // simulator's log below holds a single KXCL.
  EXPECT_EQ(probes[1].result, ProbeResult::kSameDevice);
  EXPECT_EQ(probes[2].port, (dev / "ttyACM0").string());
  EXPECT_EQ(probes[2].result, ProbeResult::kOtherAnswer);
  EXPECT_EQ(probes[3].port, (dev / "ttyS0").string());
  EXPECT_EQ(probes[3].result, ProbeResult::kSilent);
  EXPECT_EQ(ProbeOf(probes, (dev / "ttyS1").string()), nullptr);
  // The stable name is the one found because the listing puts it before ttyUSB0, and the first
  // name to reach a device is the one tried.
  EXPECT_EQ(RegistersFound(probes), std::vector<std::string>{stable});
  EXPECT_EQ(sim.Commands(), std::vector<std::string>{"KXCL"});
  fs::remove_all(root);
}

TEST(DescribeProbe, SaysWhatBecameOfThePort) {
  Probe found{"/dev/ttyUSB0", ProbeResult::kRegister, std::chrono::microseconds(2345), ""};
  // 2345 microseconds are 2.345 ms, shown with one decimal as 2.3.
  EXPECT_EQ(DescribeProbe(found, kWait), "a register answered in 2.3 ms");
  Probe silent{"/dev/ttyS0", ProbeResult::kSilent, {}, ""};
  // The time in the text comes from the wait passed in, as a silent probe has no answer time.
  EXPECT_EQ(DescribeProbe(silent, milliseconds(1000)), "no answer within 1000 ms");
  Probe held{"/dev/ttyS1", ProbeResult::kBusy, {}, "Device or resource busy"};
  // The system's error text in the detail is left out for a busy port; the sentence is fixed.
  EXPECT_EQ(DescribeProbe(held, kWait), "held by another program, left alone");
}

}  // namespace
}  // namespace ermolux
