// The simulator program end to end: started as a process, driven through the
// device link over its pseudo-terminal, ended with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_link.h"
#include "link_test_support.h"
#include "support/child_process.h"

namespace ermolux {
namespace {

using std::chrono::milliseconds;

// The simulator program as a child process.
class SimulatorProcess : public testing::ChildProcess {
 public:
  explicit SimulatorProcess(const std::vector<std::string>& args) : ChildProcess(ECRSIM_PROGRAM, args) {}
};

// The wait bounds the time lost on each write that the simulator leaves unanswered. It must stay
// above the slowest scripted answer in these tests, which takes 60 + 120 = 180 ms.
LinkTimings Short() {
  LinkTimings timings;
  timings.answer_wait = milliseconds(300);
  return timings;
}

TEST(EcrsimProgram, HelpDescribesTheOptions) {
  SimulatorProcess sim({"--help"});
  EXPECT_EQ(sim.Wait(), 0);
  std::string help = sim.RestOfOutput();
  for (const char* option :
       {"--link", "--log", "--receipt", "--print", "--answer", "--error", "--silent-first",
        "--piece-pause", "--answer-delay", "--baud", "--script", "--silent-after", "--close-after",
        "--vanish-after", "--return-after", "--tcp"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

// The exit status tells a bad option (2) from a normal end (0), and the message on the error
// stream names the option.
TEST(EcrsimProgram, BadOptionEndsWithAMessage) {
  SimulatorProcess sim({"--bogus", "1"});
  EXPECT_EQ(sim.Wait(), 2);
  EXPECT_NE(sim.Errors().find("--bogus"), std::string::npos);
}

TEST(EcrsimProgram, ServesTheLinkLogsRendersAndEndsCleanly) {
  testing::TempDir dir;
  std::string link_path = dir.File("ttyECR");
  SimulatorProcess sim({"--link", link_path, "--log", dir.File("commands.log"), "--receipt",
                        dir.File("receipt.txt"), "--error", "KXT9=2", "--silent-first", "1",
                        "--silent-match", "KXST"});
  // Reading the first line also makes the test wait until the terminal exists; opening the link
  // earlier would race with the program's start.
  std::string device = sim.FirstLine();
  // rfind with position 0 looks at the start of the string and nowhere else, so this is a prefix
  // test.
  ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
  char target[256] = {};
  // readlink writes no terminating zero. The zeroed buffer, with one byte held back, supplies it.
  ASSERT_GT(::readlink(link_path.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(device, target);

  SerialLink link(Short(), dir.File("delay.inf"));
  // The bridge opens and closes the port on every tick; the terminal stays.
  for (int tick = 0; tick < 2; ++tick) {
    ASSERT_EQ(link.OpenPort(link_path, "9600").result, 0);
    EXPECT_EQ(link.Exchange("KXCL").silent_error, 0);
    link.ClosePort();
  }
  ASSERT_EQ(link.OpenPort(link_path, "9600").result, 0);
  link.Exchange("KX2* ");
  EXPECT_EQ(link.Exchange("KX120R2\x85\x41\x88\x41").error, 0);  // ΓΑΛΑ
  // KX794ST does not contain KXST, so the silence rule leaves it alone.
  const ExchangeOutcome subtotal = link.Exchange("KXST");  // silent once, answered at the second write
  EXPECT_EQ(subtotal.error, 0);
  EXPECT_EQ(subtotal.writes, 2);
  EXPECT_EQ(link.Exchange("KXT9").error, 2);  // refused: not printed
  EXPECT_EQ(link.Exchange("KXT1").error, 0);
  link.Exchange("KX794ST");
  link.ClosePort();
  // KX794ST gets no answer: wait until the simulator has logged it.
  for (int i = 0;
       i < 200 && ReadWholeFile(dir.File("commands.log")).find("KX794ST") == std::string::npos; ++i)
    std::this_thread::sleep_for(milliseconds(10));

  EXPECT_EQ(sim.End(SIGTERM), 0);
  // The log holds commands as they arrived, not as they took effect: KXST stands twice because its
  // first write was left unanswered, and the refused KXT9 is there although the receipt lacks it.
  // The two KXCL come from the two ticks.
  EXPECT_EQ(ReadWholeFile(dir.File("commands.log")),
            "KXCL\nKXCL\nKX2* \nKX120R2\\x85A\\x88A\nKXST\nKXST\nKXT9\nKXT1\nKX794ST\n");
  std::string receipt = ReadWholeFile(dir.File("receipt.txt"));
  // The A in the expected description is the Latin letter, because byte 0x41 is passed through as
  // ASCII; the Greek letter would not be found.
  EXPECT_NE(receipt.find("  2.000 x 1.20\nΓAΛA"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("ΜΕΡΙΚΟ ΣΥΝΟΛΟ"), std::string::npos) << receipt;
  EXPECT_EQ(receipt.find("ΠΛΗΡΩΜΗ 9"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("ΠΛΗΡΩΜΗ 1"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("ΤΕΛΟΣ ΑΠΟΔΕΙΞΗΣ 1"), std::string::npos) << receipt;
  struct stat info {};
  // lstat looks at the link itself. stat would follow it and also fail on a link left behind with
  // its terminal gone, so it could not tell the two apart.
  EXPECT_NE(::lstat(link_path.c_str(), &info), 0) << "the link is removed at exit";
}

TEST(EcrsimProgram, VanishedDeviceComesBackAndItsPathIsPrinted) {
  testing::TempDir dir;
  std::string link_path = dir.File("ttyECR");
  // One command is enough to make the terminal vanish, and the new one comes 100 ms later.
  SimulatorProcess sim({"--link", link_path, "--vanish-after", "1", "--return-after", "100", "--log",
                        dir.File("commands.log")});
  std::string first = sim.FirstLine();
  ASSERT_EQ(first.rfind("/dev/", 0), 0u) << first;
  // Plain file calls are used here in place of SerialLink. O_NOCTTY keeps the terminal from
  // becoming the controlling terminal of the test process.
  int fd = ::open(link_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // A command ends with CR, so four letters make five bytes.
  ASSERT_EQ(::write(fd, "KXCL\r", 5), 5);
  char answer = 0;
  EXPECT_EQ(::read(fd, &answer, 1), 1);
  EXPECT_EQ(answer, '\x04');
  std::string second = sim.FirstLine();  // printed when the new terminal is there
  ::close(fd);
  ASSERT_EQ(second.rfind("/dev/", 0), 0u) << second;
  char target[256] = {};
  ASSERT_GT(::readlink(link_path.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(second, target);
  // The link path is the same as before but now leads to the new terminal, so a caller that knows
  // just the link can carry on.
  fd = ::open(link_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "KXST\r", 5), 5);
  EXPECT_EQ(::read(fd, &answer, 1), 1);
  ::close(fd);
  EXPECT_EQ(sim.End(SIGTERM), 0);
  // One log spans both terminals: losing the device does not start it afresh.
  EXPECT_EQ(ReadWholeFile(dir.File("commands.log")), "KXCL\nKXST\n");
}

TEST(EcrsimProgram, ReceiptToStandardOutputAtInterrupt) {
  testing::TempDir dir;
  SimulatorProcess sim({"--receipt", "-"});
  std::string device = sim.FirstLine();
  SerialLink link(Short(), dir.File("delay.inf"));
  ASSERT_EQ(link.OpenPort(device, "9600").result, 0);
  link.Exchange("KXCO \x8A\x8D");
  link.ClosePort();
  EXPECT_EQ(sim.End(SIGINT), 0);
  // FirstLine has already taken the device path, so what is left of the output is the receipt
  // alone.
  EXPECT_EQ(sim.RestOfOutput(), "ΠΩ\n");
}

TEST(EcrsimProgram, ReceiptToAFileAndStandardOutput) {
  testing::TempDir dir;
  // --print adds standard output to the file instead of replacing it, so both must hold the same
  // text.
  SimulatorProcess sim({"--receipt", dir.File("r.txt"), "--print"});
  std::string device = sim.FirstLine();
  SerialLink link(Short(), dir.File("delay.inf"));
  ASSERT_EQ(link.OpenPort(device, "9600").result, 0);
  link.Exchange("KXCO \x8B\x8C");
  link.ClosePort();
  EXPECT_EQ(sim.End(SIGTERM), 0);
  EXPECT_EQ(sim.RestOfOutput(), "ΦΨ\n");
  EXPECT_EQ(ReadWholeFile(dir.File("r.txt")), "ΦΨ\n");
}

TEST(EcrsimProgram, ScriptFileSplitsAndDelaysAnswers) {
  testing::TempDir dir;
  dir.Write("register.script",
            "# answers in two pieces\nanswer KXST=00|\\x04\npiece-pause 120\nanswer-delay 60\n");
  SimulatorProcess sim({"--script", dir.File("register.script")});
  std::string device = sim.FirstLine();
  SerialLink link(Short(), dir.File("delay.inf"));
  ASSERT_EQ(link.OpenPort(device, "9600").result, 0);
  // The clock starts after the port is open, so that the exchange alone is measured. The delay of
  // 60 ms before the answer and the pause of 120 ms between its pieces give the lower bound of 180
  // ms.
  auto start = std::chrono::steady_clock::now();
  const ExchangeOutcome outcome = link.Exchange("KXST");
  EXPECT_GE(testing::Since(start), milliseconds(180));
  // The end byte arrives in the second piece and is not part of the answer. Had the link stopped
  // at the first piece, the time check above would fail.
  EXPECT_EQ(outcome.answer, "00");
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.shown, ExchangeShown::kNothing);
  link.ClosePort();
  EXPECT_EQ(sim.End(), 0);
}

}  // namespace
}  // namespace ermolux
