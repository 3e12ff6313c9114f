// The simulator's serving loop in-process: command framing, what it renders,
// answer delay and byte pacing, its symbolic link, the faults of the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/serial_link.h"
#include "link/tcp_port.h"
#include "link_test_support.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;
using testing::SimulatorThread;
using testing::Since;

// Runs the register simulator in the test process and checks it from the client's side, over a
// pseudo-terminal or a loopback TCP port. A test fills in a SimOptions first, because the
// simulator takes it at construction, then sends commands and compares the answers with the
// simulator's command log and receipt text. Bridge goes through the real SerialLink and gives
// error numbers; RawClient uses plain system calls and gives the raw answer bytes. SimulatorThread
// stops and joins its thread by itself, while the vanish test runs the Simulator on its own thread
// and must do both.
LinkTimings Short() {
  LinkTimings timings;
  // A command left unanswered costs this whole wait before the link writes it again, so a short
  // value keeps the silent cases quick. The delays and wire times used with Bridge have to be
  // chosen with it in mind.
  timings.answer_wait = milliseconds(400);
  return timings;
}

struct Bridge {
  explicit Bridge(const std::string& path) : link(Short(), dir.File("delay.inf")) {
    // A constructor cannot use gtest's fatal assertions, so a failed open is thrown and ends the
    // test there.
    if (!link.OpenPort(path, "9600").ok()) throw std::runtime_error("cannot open " + path);
  }
  // Reduces the exchange to its error number: 0 for an accepted command, 3 for the answer DE3,
  // kDeviceGone when the line is lost.
  std::int16_t Send(const std::string& command) { return link.Exchange(command).error; }
  // Must stay declared before link: members are built in this order, and link's constructor
  // already takes a path inside this directory.
  testing::TempDir dir;
  SerialLink link;
};

TEST(SimulatorLoop, LineFeedAfterACommandsOwnCarriageReturnIsNoCommand) {
  ecrsim::SimOptions options;
  options.answers.push_back({"KXST", {"DE3"}});
  SimulatorThread sim(options);
  Bridge bridge(sim.path());
  EXPECT_EQ(bridge.Send("KX0. \r\n"), 0);  // the general edition's quantity key ends so
  EXPECT_EQ(bridge.Send("KX750* "), 0);
  EXPECT_EQ(bridge.Send("KXCO \x8A\r\n"), 0);  // a footer line
  EXPECT_EQ(bridge.Send("KXST"), 3);           // no stale answer byte was left to end it early
  // The log holds the commands without their line ends. A line feed taken for a command would add
  // an entry here.
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"KX0. ", "KX750* ", "KXCO \x8A", "KXST"}));
}

TEST(SimulatorLoop, RendersOnlyWhatTheRegisterCarriedOut) {
  ecrsim::SimOptions options;
  // The match is looked for inside the command, so R9 catches KX200R9 and has it refused with
  // error 6.
  options.answers.push_back({"R9", {"DE6"}});
  options.silent_first = 1;
  options.silent_match = "KX100R1";
  SimulatorThread sim(options);
  Bridge bridge(sim.path());
  EXPECT_EQ(bridge.Send("KX100R1\x85"), 0);  // answered at the second write, printed once
  EXPECT_EQ(bridge.Send("KX200R9\x8C"), 6);  // refused, not printed
  EXPECT_EQ(bridge.Send("KXT1"), 0);
  std::string receipt = sim.simulator().ReceiptText();
  // First and last position being equal rules out a second printing; the next check rules out that
  // both are npos.
  EXPECT_EQ(receipt.find("Γ"), receipt.rfind("Γ")) << receipt;
  EXPECT_NE(receipt.find("Γ"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("Ψ"), std::string::npos) << receipt;
  // The payment covers the one accepted sale, 100 giving 1.00. A repeated write counted twice
  // would give 2.00, and the refused 200 added in would give 3.00.
  EXPECT_NE(receipt.find("ΠΛΗΡΩΜΗ 1                           1.00"), std::string::npos) << receipt;
}

TEST(SimulatorLoop, AnswerDelayHoldsTheAnswer) {
  ecrsim::SimOptions options;
  // Well under the link's 400 ms wait, so the held answer still arrives for the first write.
  options.answer_delay = milliseconds(150);
  SimulatorThread sim(options);
  Bridge bridge(sim.path());
  // Taken after the port is open, so that the time spent opening cannot make up for a missing
  // delay.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.Send("KXCL"), 0);
  EXPECT_GE(Since(start), milliseconds(150));
}

TEST(SimulatorLoop, DelayMatchHoldsOnlyTheAnswersToCommandsThatContainIt) {
  ecrsim::SimOptions options;
  options.answer_delay = milliseconds(400);
  options.delay_match = "R2";
  SimulatorThread sim(options);
  Bridge bridge(sim.path());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.Send("KXCL"), 0);
  EXPECT_LT(Since(start), milliseconds(400)) << "not delayed";
  // Restarted so that the first exchange does not count towards the second one's delay.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.Send("KX100R2A"), 0);
  EXPECT_GE(Since(start), milliseconds(400));
}

struct PaceCase {
  const char* name;
  long baud;
  // Bytes of the command without its carriage return. At least 5, the length of the "KXCO "
  // prefix, or the unsigned subtraction in the test wraps around.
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
  // The two extra bytes are the carriage return and the one-byte answer, and each byte takes ten
  // bits on the wire. For 95 bytes at 9600 baud that is 97 * 10 * 1000 / 9600 = 101 ms; for 40
  // bytes at 2400 it is 175 ms. The division rounds down, which keeps this a true lower bound.
  auto wire = milliseconds(static_cast<long>((c.command_length + 2) * 10 * 1000 / c.baud));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.Send(command), 0);
  EXPECT_GE(Since(start), wire);
  // A single entry shows that the slow line did not make the link write the command again.
  EXPECT_EQ(sim.Commands(), std::vector<std::string>{command});
}

// The row's name becomes part of the test's name, so it may hold letters, digits and underscores
// but no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Rates, PacingTest,
                         ::testing::Values(PaceCase{"b9600_95_bytes", 9600, 95},
                                           PaceCase{"b1200_8_bytes", 1200, 8},
                                           PaceCase{"b2400_40_bytes", 2400, 40}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SimulatorLink, ReplacesAnOldLinkButNoFile) {
  testing::TempDir dir;
  std::string link_path = dir.File("tty");
  // A link may point at nothing, which is how one left over from an ended simulator looks.
  ASSERT_EQ(::symlink("/nonexistent", link_path.c_str()), 0);
  {
    ecrsim::SimOptions options;
    options.link_path = link_path;
    ecrsim::Simulator sim(options);
    char target[256] = {};
    // readlink writes no terminating zero; the zeroed buffer and the byte held back provide it.
    ASSERT_GT(::readlink(link_path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.DevicePath(), target);
  }
  struct stat info {};
  // The simulator's destructor has run at the end of the block and taken its link away. lstat
  // examines the link itself, not its target.
  EXPECT_NE(::lstat(link_path.c_str(), &info), 0);

  dir.Write("file", "keep me");
  ecrsim::SimOptions options;
  options.link_path = dir.File("file");
  // An ordinary file in the link's place makes the constructor throw.
  EXPECT_THROW(ecrsim::Simulator{options}, std::runtime_error);
}

}  // namespace
}  // namespace ermolux

namespace ermolux {
namespace {

// A client of the terminal with plain system calls, so that what it sees of
// a hang-up is the kernel's own.
class RawClient {
 public:
  explicit RawClient(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    // Raw mode is needed for the bytes to pass unchanged: a terminal in line mode echoes,
    // translates carriage returns and treats \x04 as end of input instead of delivering it.
    termios line{};
    ::tcgetattr(fd_, &line);
    ::cfmakeraw(&line);
    ::tcsetattr(fd_, TCSANOW, &line);
  }
  ~RawClient() { ::close(fd_); }
  // The object owns the descriptor; a copy would close it a second time.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Writes the command and its carriage return; gives what came back within
  // `wait` (nothing for a silent register). False in `written` when the
  // write failed.
  std::string Exchange(const std::string& command, bool* written = nullptr,
                       milliseconds wait = milliseconds(300)) {
    std::string bytes = command + "\r";
    // A short write counts as failed too, and the loop below is then skipped, so the empty answer
    // comes back at once.
    bool ok = ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (written != nullptr) *written = ok;
    std::string answer;
    auto until = std::chrono::steady_clock::now() + wait;
    // Ends early at \x04, the end of an answer; a silent register costs the full wait.
    while (ok && std::chrono::steady_clock::now() < until && answer.find('\x04') == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0) continue;
      char buffer[64];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
  }
  // True once the other side has hung up: POLLHUP, or a read failing with EIO.
  bool HungUp(int polls = 500) {
    // Each round waits up to 10 ms, so the default of 500 gives a hang-up about 5 s to show, and
    // 30 rounds about 300 ms. Bytes read on the way are dropped, so take the answer before calling
    // this.
    for (int i = 0; i < polls; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
        char byte;
        if (::read(fd_, &byte, 1) < 0 && errno == EIO) return true;
      }
    }
    return false;
  }

 private:
  int fd_;
};

bool WaitForLink(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    struct stat info {};
    // stat follows the link, so a link whose terminal does not exist yet does not count. The
    // rounds add up to about 10 s.
    if (::stat(path.c_str(), &info) == 0) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

TEST(SimulatorFaults, SilentAfterNCommandsLogsButNeitherAnswersNorPrints) {
  ecrsim::SimOptions options;
  options.silent_after = 2;
  SimulatorThread sim(options);
  RawClient client(sim.path());
  EXPECT_EQ(client.Exchange("KXCO AB"), "\x04");
  EXPECT_EQ(client.Exchange("KXCO CD"), "\x04");
  EXPECT_EQ(client.Exchange("KXCO EF"), "");
  EXPECT_EQ(client.Exchange("KXCO GH"), "");
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"KXCO AB", "KXCO CD", "KXCO EF", "KXCO GH"}));
  // The text after "KXCO " prints as one line for each answered command; EF and GH are logged
  // above but absent here.
  EXPECT_EQ(sim.simulator().ReceiptText(), "AB\nCD\n");
}

TEST(SimulatorFaults, CloseAfterNHangsUpAfterTheNthAnswerAndTheLinkStays) {
  testing::TempDir dir;
  ecrsim::SimOptions options;
  options.link_path = dir.File("ttyECR");
  options.close_after = 2;
  // Held by pointer so that the test can end the simulator early and look at the link afterwards.
  auto sim = std::make_unique<SimulatorThread>(options);
  // Copied because path() returns a reference into the simulator, and the name is needed after the
  // terminal has closed.
  const std::string device = sim->path();
  RawClient client(options.link_path);
  EXPECT_EQ(client.Exchange("KXCL"), "\x04");
  EXPECT_EQ(client.Exchange("KXCO AB"), "\x04");  // the answer is read before the line goes
  EXPECT_TRUE(client.HungUp());
  bool written = true;
  EXPECT_EQ(client.Exchange("KXCO CD", &written), "");
  EXPECT_FALSE(written);
  EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"KXCL", "KXCO AB"}));
  EXPECT_EQ(sim->simulator().CurrentDevicePath(), "");
  struct stat info {};
  // lstat succeeds on a link that now points nowhere; stat on the device itself, next, has to
  // fail.
  EXPECT_EQ(::lstat(options.link_path.c_str(), &info), 0) << "the link stays";
  EXPECT_NE(::stat(device.c_str(), &info), 0) << "the device node is gone";
  sim.reset();
  EXPECT_NE(::lstat(options.link_path.c_str(), &info), 0) << "the link is removed at exit";
}

TEST(SimulatorFaults, VanishAfterNRemovesTheLinkAndComesBackOnANewTerminal) {
  testing::TempDir dir;
  ecrsim::SimOptions options;
  options.link_path = dir.File("ttyECR");
  options.vanish_after = 1;
  options.return_after = milliseconds(200);
  // Built directly rather than through SimulatorThread, which starts serving in its constructor
  // and would leave no moment to set the callback first.
  ecrsim::Simulator simulator(options);
  std::string announced;
  std::mutex announced_mutex;
  simulator.OnNewDevice([&](const std::string& path) {
    // The callback is set off by the simulator while this thread reads the string, hence the lock
    // on both sides.
    std::lock_guard lock(announced_mutex);
    announced = path;
  });
  std::thread serving([&] { simulator.Run(); });
  {
    RawClient client(options.link_path);
    EXPECT_EQ(client.Exchange("KXCO AB"), "\x04");
    EXPECT_TRUE(client.HungUp());
  }
  struct stat info {};
  // The clock starts only once the hang-up has been noticed, so part of the 200 ms has already
  // passed; the check below asks for just 100 ms.
  auto gone = std::chrono::steady_clock::now();
  EXPECT_NE(::lstat(options.link_path.c_str(), &info), 0) << "the link is removed with the terminal";
  ASSERT_TRUE(WaitForLink(options.link_path));
  EXPECT_GE(Since(gone), milliseconds(100));
  std::string current = simulator.CurrentDevicePath();
  char target[256] = {};
  ASSERT_GT(::readlink(options.link_path.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(current, target);
  {
    std::lock_guard lock(announced_mutex);
    EXPECT_EQ(announced, current);
  }
  {
    RawClient client(options.link_path);
    EXPECT_EQ(client.Exchange("KXCO CD"), "\x04");
    EXPECT_FALSE(client.HungUp(30)) << "it comes back once only and then stays";
  }
  // Stop() has to come before join(), which waits for Run() to return.
  simulator.Stop();
  serving.join();
  // The log and the receipt carry on across the change of terminal.
  EXPECT_EQ(simulator.Commands(), (std::vector<std::string>{"KXCO AB", "KXCO CD"}));
  EXPECT_EQ(simulator.ReceiptText(), "AB\nCD\n");
}

TEST(SimulatorFaults, ClosedTerminalWithoutReturnStillStops) {
  ecrsim::SimOptions options;
  // No return is set, so the simulator stays without a terminal; the test passes only if the
  // destructor's join does not hang.
  options.close_after = 1;
  SimulatorThread sim(options);
  RawClient client(sim.path());
  EXPECT_EQ(client.Exchange("KXCL"), "\x04");
  EXPECT_TRUE(client.HungUp());
  // The destructor's Stop() ends Run() on the closed terminal.
}

// ------------------------------------------------------------ over TCP

TEST(SimulatorTcp, ServesOneConnectionAfterAnotherWithTheSameBehaviour) {
  ecrsim::SimOptions options;
  // Port 0 lets the system pick a free one; path() then gives the real number.
  options.tcp_port = 0;
  options.answers.push_back({"KXST", {"DE3"}});
  SimulatorThread sim(options);
  ASSERT_EQ(sim.path().rfind("tcp://127.0.0.1:", 0), 0u) << sim.path();
  ASSERT_NE(sim.path(), "tcp://127.0.0.1:0") << "the port it picked";
  for (int tick = 0; tick < 2; ++tick) {  // the bridge connects anew on every tick
    Bridge bridge(sim.path());
    EXPECT_EQ(bridge.Send("KXCO \x8A"), 0);
    EXPECT_EQ(bridge.Send("KXST"), 3);
  }
  // One log spans both connections, and the single scripted DE3 served each of them.
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"KXCO \x8A", "KXST", "KXCO \x8A", "KXST"}));
}

// Over TCP a fault closes the connection after the answer has gone out, and
// the listener with it: a new connection is refused until the return.
TEST(SimulatorTcp, CloseAndVanishDropTheConnectionAndComeBackOnTheSamePort) {
  for (bool vanish : {false, true}) {
    ecrsim::SimOptions options;
    options.tcp_port = 0;
    (vanish ? options.vanish_after : options.close_after) = 2;
    options.return_after = milliseconds(300);
    SimulatorThread sim(options);
    const std::string name = sim.path();
    {
      Bridge bridge(name);
      EXPECT_EQ(bridge.Send("KXCL"), 0);
      EXPECT_EQ(bridge.Send("KXCO AB"), 0) << "the answer is read before the connection goes";
      EXPECT_EQ(bridge.Send("KXCO CD"), kDeviceGone);
    }
    TcpPort refused;
    // Has to happen within the 300 ms before the listener returns.
    EXPECT_FALSE(refused.Open(name));
    // Read straight after Open, before another call can change errno.
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(sim.simulator().CurrentDevicePath(), "");
    // The deadline turns a register that never returns into a failed check instead of an endless
    // loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sim.simulator().CurrentDevicePath().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(sim.simulator().CurrentDevicePath(), name) << "the same port again";
    Bridge again(name);
    EXPECT_EQ(again.Send("KXCO CD"), 0);
    // KXCO CD appears once: the one sent to the closed connection never reached the register, the
    // one from the second bridge did.
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"KXCL", "KXCO AB", "KXCO CD"}));
  }
}

TEST(SimulatorTcp, LinkNamesATerminalThatTcpDoesNotMake) {
  ecrsim::SimOptions options;
  options.tcp_port = 0;
  options.link_path = "ttyECR";
  // The two options exclude each other, and the constructor already refuses them, before anything
  // is served.
  EXPECT_THROW(ecrsim::Simulator simulator(options), std::runtime_error);
}

}  // namespace
}  // namespace ermolux
