// The station end to end on a pseudo-terminal: the real serial port and
// exchange against a scripted register, the real inotify folder watch, with
// recording doubles of the window and a poll() event loop (no Qt). The
// station's decisions are tested on the scripted in-memory register; these
// tests keep the real line under a few of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "common/state_texts.h"
#include "station_fixture.h"

namespace ermolux::testing {
namespace {

using namespace std::chrono_literals;

// Waits until the scripted register has seen `count` commands (a command that
// awaits no answer may still be on its way).
void WaitForCommands(const PtyRegister& reg, std::size_t count) {
  for (int i = 0; i < 200 && reg.Commands().size() < count; ++i) std::this_thread::sleep_for(5ms);
}

TEST_F(StationFixture, AnsweringRegisterMakesTheStationReady) {
  Station& s = MakeReady();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KXCL"});
  EXPECT_EQ(s.state().Timer2Tag, "1");
  EXPECT_EQ(view_.Status(), texts::kStatusReady);
  EXPECT_EQ(view_.title, texts::kTitleReady);
  EXPECT_TRUE(window_.Enabled(Control::StartButton));
  EXPECT_FALSE(s.timer2().IsActive());
}

TEST_F(StationFixture, PrintingTicksTakeAJobFromTheFolder) {
  WriteParamIni();
  WriteFile("print.1", {" com Καλημέρα"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  s.StartPrinting();
  register_.ClearCommands();
  s.PollingTick();
  EXPECT_FALSE(std::filesystem::exists("print.1"));
  EXPECT_EQ(window_.counter, "1");
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].rfind("KXCO ", 0), 0u) << sent[0];
  EXPECT_EQ(sent[1], "KXCO --------------------");
  EXPECT_FALSE(s.link().PortOpen()) << "the tick closes the port";
  EXPECT_FALSE(s.ended());
}

TEST_F(StationFixture, ShutdownEntrySendsKX794STOnceClosesThePortAndEnds) {
  Station& s = MakeReady();
  s.StopPrinting();
  register_.ClearCommands();
  s.ShutdownEntry();
  WaitForCommands(register_, 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sent(), std::vector<std::string>{"KX794ST"});
  EXPECT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_FALSE(s.link().PortOpen());
}

// A host application that writes its receipt slowly into the watched folder:
// the station's inotify pickup and its timer take it once, whole.
TEST_F(StationFixture, ASlowHostApplicationGetsItsWholeReceiptPrintedOnce) {
  Station& s = MakeReady();
  s.StartPrinting();
  register_.ClearCommands();
  std::thread host([] {
    std::FILE* out = std::fopen("print.1", "wb");
    for (char key : {'1', '2', '3', '4', '5'}) {
      const std::string line = std::string(" pay  ") + key + "\r\n";
      std::fwrite(line.data(), 1, line.size(), out);
      std::fflush(out);
      std::this_thread::sleep_for(100ms);
    }
    std::fclose(out);
  });
  const bool printed =
      loop_.RunUntil([&] { return !std::filesystem::exists("print.1") && window_.counter == "1"; }, 10s);
  host.join();
  loop_.RunFor(150ms);  // a few more events
  EXPECT_TRUE(printed);
  std::vector<std::string> payments;
  for (const std::string& command : Sent())
    if (command.rfind("KXT", 0) == 0) payments.push_back(command);
  EXPECT_EQ(payments, (std::vector<std::string>{"KXT1", "KXT2", "KXT3", "KXT4", "KXT5"}));
  EXPECT_EQ(window_.counter, "1");
}

// ------------------------------------------- the port when the program ends

// Exclusive use (TIOCEXCL) belongs to the terminal, not to the descriptor:
// a program that ends with its port still open leaves the terminal closed to
// every later opening (but root's) as long as anyone else holds it, as the
// register simulator does. Every way out must give the port back.
bool TerminalIsExclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;  // busy for good measure
  int exclusive = 0;
  const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  return !asked || exclusive != 0;
}

enum class EndWithPortOpen { SettingsUnreadableAtATick, PrintingStateFailure };

struct EndCase {
  const char* name;
  EndWithPortOpen way;
};

class EndingWithThePortOpen : public StationFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndingWithThePortOpen, GivesThePortBack) {
  WriteParamIni();
  StationOptions options = Options();
  if (GetParam().way == EndWithPortOpen::PrintingStateFailure) {
    options.fault_probe = [](const std::string& step) {
      if (step == kPrintingStateStep) throw Failure(76, "Path not found");
    };
  }
  Station& s = Make(std::move(options));
  s.StartUp();
  s.SearchTick();  // the search leaves the port open
  ASSERT_TRUE(s.link().PortOpen());
  ASSERT_TRUE(TerminalIsExclusive(register_.path()));
  ::testing::internal::CaptureStderr();
  s.StartPrinting();
  if (GetParam().way == EndWithPortOpen::SettingsUnreadableAtATick) {
    std::filesystem::remove("param.ini");
    s.PollingTick();
  }
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_FALSE(s.link().PortOpen());
  EXPECT_FALSE(TerminalIsExclusive(register_.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndingWithThePortOpen,
    ::testing::Values(EndCase{"SettingsUnreadableAtATick", EndWithPortOpen::SettingsUnreadableAtATick},
                      EndCase{"PrintingStateFailure", EndWithPortOpen::PrintingStateFailure}),
    [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::testing
