// The launcher's check of param.ini's port before a station starts, on
// pseudo-terminals: the register simulator, a silent terminal and one that
// answers garbage, listed in a device folder of the test's own as the
// computer lists its serial devices (a stable name under serial/by-id, USB
// adapters). The settings are real files.
#include "packaging/launcher/start_port.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "packaging/launcher/first_start.h"
#include "settings/param_file.h"
#include "station/folder_lock.h"
#include "support/loopback_terminal.h"
#include "support/test_folder.h"

namespace ermolux::launch {
namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::Simulator;
using Commands = std::vector<std::string>;
using namespace std::chrono_literals;

class StartPortCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ermolux::testing::FreshTestFolder("ermolux_start_port");
    fs::create_directories(dev() / "serial" / "by-id");
    fs::create_directories(sys());
    PrepareWorkingFolder(home(), false);
  }
  void TearDown() override {
    simulators_.clear();
    fs::remove_all(dir_);
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path dev() const { return dir_ / "dev"; }
  fs::path sys() const { return dir_ / "sys"; }
  std::string ParamIni() const { return ReadFile(home() / kParamFileName); }

  // A simulator in a folder of its own, answering as `options` say.
  Simulator& AddSimulator(const std::string& name, std::vector<std::string> options = {}) {
    fs::create_directories(dir_ / name);
    simulators_.push_back(std::make_unique<Simulator>(dir_ / name, std::move(options)));
    EXPECT_FALSE(simulators_.back()->path().empty()) << ReadFile(dir_ / name / "sim.err");
    return *simulators_.back();
  }
  // Lists `device` in the test's device folder under `name` (relative to it).
  std::string List(const std::string& name, const std::string& device) {
    fs::create_symlink(device, dev() / name);
    return (dev() / name).string();
  }
  void SetPort(const std::string& port) { WritePortSetting(port, (home() / kParamFileName).string()); }

  StartPortCheck Check() {
    DiscoveryOptions search;
    search.answer_wait = 300ms;
    search.roots = {dev().string(), sys().string()};
    return CheckStartPort(home(), search);
  }

  fs::path dir_;
  std::vector<std::unique_ptr<Simulator>> simulators_;
};

TEST_F(StartPortCheckTest, APortThatOpensIsLeftAsItIsAndGivenNothing) {
  Simulator& sim = AddSimulator("sim");
  SetPort(sim.path());
  const std::string before = ParamIni();
  const StartPortCheck check = Check();
  EXPECT_EQ(check.outcome, StartPort::kOpens);
  EXPECT_EQ(check.port, sim.path());
  EXPECT_EQ(ParamIni(), before);
  sim.Settle();
  EXPECT_TRUE(sim.Commands().empty());
}

// param.ini names a device that is not there; among a silent terminal, one
// that answers garbage and the simulator, the simulator alone is saved,
// under the stable name it is listed by.
TEST_F(StartPortCheckTest, AMissingPortIsReplacedByTheOneRegisterFound) {
  LoopbackTerminal silent;
  ASSERT_FALSE(silent.path().empty());
  Simulator& garbage = AddSimulator("garbage", {"--answer", "KXCL=?\\x15SYNTAX ERROR\\r\\n"});
  Simulator& sim = AddSimulator("sim");
  List("ttyUSB0", silent.path());
  List("ttyUSB1", garbage.path());
  const std::string stable = List("serial/by-id/usb-Register_Simulator-if00", sim.path());
  const std::string missing = (dir_ / "ttyUSB7").string();
  SetPort(missing);
  const std::string before = ParamIni();

  const StartPortCheck check = Check();
  EXPECT_EQ(check.outcome, StartPort::kSaved);
  EXPECT_EQ(check.port, missing);
  EXPECT_EQ(check.reason, missing + ": No such file or directory");
  EXPECT_EQ(check.found, std::vector<std::string>{stable});
  EXPECT_EQ(ParamIni(), ReplacePortSetting(before, stable));
  sim.Settle();
  garbage.Settle();
  EXPECT_EQ(sim.Commands(), Commands{"KXCL"});
  EXPECT_EQ(garbage.Commands(), Commands{"KXCL"});
}

struct NotFoundCase {
  const char* name;
  int registers;  // simulators listed beside a silent terminal
};

class StartPortNotFound : public StartPortCheckTest,
                          public ::testing::WithParamInterface<NotFoundCase> {};

// No register, or more than one: nothing is saved, and the station is to
// start with its parameters dialog.
TEST_P(StartPortNotFound, LeavesParamIniAsItIs) {
  LoopbackTerminal silent;
  List("ttyUSB0", silent.path());
  for (int i = 0; i < GetParam().registers; ++i)
    List("ttyACM" + std::to_string(i), AddSimulator("sim" + std::to_string(i)).path());
  SetPort("tcp://127.0.0.1:1");
  const std::string before = ParamIni();
  const StartPortCheck check = Check();
  EXPECT_EQ(check.outcome, StartPort::kNotFound);
  EXPECT_EQ(check.found.size(), static_cast<std::size_t>(GetParam().registers));
  EXPECT_EQ(check.reason.rfind("tcp://127.0.0.1:1: ", 0), 0u) << check.reason;
  EXPECT_EQ(ParamIni(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartPortNotFound,
                         ::testing::Values(NotFoundCase{"NoRegister", 0},
                                           NotFoundCase{"TwoRegisters", 2}),
                         [](const auto& row) { return std::string(row.param.name); });

// The port is held by another program: it cannot be opened, and the search
// passes it by without a byte, so the register behind it is not found.
TEST_F(StartPortCheckTest, APortHeldByAnotherProgramIsNotTouched) {
  Simulator& held = AddSimulator("held");
  const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  List("ttyUSB0", held.path());
  SetPort(held.path());
  const std::string before = ParamIni();
  const StartPortCheck check = Check();
  ::close(holder);
  EXPECT_EQ(check.outcome, StartPort::kNotFound);
  EXPECT_EQ(check.reason, held.path() + ": Device or resource busy");
  EXPECT_EQ(ParamIni(), before);
  held.Settle();
  EXPECT_TRUE(held.Commands().empty());
}

// A station runs in the folder: its settings and its port are its own, so
// nothing is opened, searched or written, whatever the port.
TEST_F(StartPortCheckTest, AFolderWhereAStationRunsIsLeftAlone) {
  Simulator& sim = AddSimulator("sim");
  List("ttyUSB0", sim.path());
  SetPort((dir_ / "ttyUSB7").string());
  const std::string before = ParamIni();
  const FolderLock::Attempt station = FolderLock::Take(home().string());
  ASSERT_TRUE(station.lock);
  const StartPortCheck check = Check();
  EXPECT_EQ(check.outcome, StartPort::kNotChecked);
  EXPECT_EQ(ParamIni(), before);
  sim.Settle();
  EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(StartPortCheckTest, NothingIsCheckedWithoutAParamIni) {
  fs::remove(home() / kParamFileName);
  EXPECT_EQ(Check().outcome, StartPort::kNotChecked);
  EXPECT_FALSE(fs::exists(home() / kParamFileName));
}

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> arguments;
  bool checks;
};

class PortCheckedBeforeStart : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(PortCheckedBeforeStart, OnlyForAPlainStartOfAStation) {
  EXPECT_EQ(ChecksPortBeforeStart(GetParam().arguments), GetParam().checks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortCheckedBeforeStart,
    ::testing::Values(ArgumentsCase{"NoArguments", {}, true},
                      ArgumentsCase{"AutoStart", {"--auto-start"}, true},
                      ArgumentsCase{"SettingsFirst", {"--settings"}, false},
                      ArgumentsCase{"AutoStartAndSettings", {"--auto-start", "--settings"}, false},
                      ArgumentsCase{"CheckSettings", {"--check-settings"}, false},
                      ArgumentsCase{"ContinueOpenJob", {"--continue-open-job"}, false},
                      ArgumentsCase{"JobCommandLine", {"com1,9600,receipt.prn,0,vorav,0110001"}, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::launch
