// The built launcher and programs, headless, on the register simulator: a
// first start lays the working folder down and reaches the ready state, a
// second start leaves the files as they are, a service start prints a job
// dropped in the job folder, --find-register finds the simulator among
// other terminals and saves its port, and the programs answer --help and
// --version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "packaging/launcher/first_start.h"
#include "settings/param_file.h"
#include "settings/vat_file.h"
#include "support/loopback_terminal.h"
#include "support/test_folder.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::string>;

class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ermolux::testing::FreshTestFolder("ermolux_launcher_e2e");
    std::string name = (fs::temp_directory_path() / "erlx.XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    short_ = name;
    fs::create_directories(dir_ / "sim");
    sim_ = std::make_unique<Simulator>(dir_ / "sim");
    ASSERT_FALSE(sim_->path().empty()) << ReadFile(dir_ / "sim" / "sim.err");
  }

  void TearDown() override {
    program_.reset();
    sim_.reset();
    fs::remove_all(dir_);
    fs::remove_all(short_);
  }

  // The working folder, created by the launcher, not by the test; short, so
  // that the job folder's absolute path fits the "[location]" key.
  fs::path home() const { return short_ / "till"; }

  // Starts `ermolux-launch [options] ermolux` from the test's folder, with
  // com1 pointed at the simulator.
  void Launch(std::vector<std::string> options = {}) {
    ++starts_;
    std::vector<std::string> argv = {ERMOLUX_LAUNCHER};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("ermolux");
    program_ = std::make_unique<Child>(argv, dir_,
                                       std::vector<std::string>{"ERMOLUX_HEADLESS=1",
                                                                "ERMOLUX_HOME=" + home().string(),
                                                                "ERMOLUX_COM1=" + sim_->path()},
                                       dir_ / "out.txt", err());
  }

  // Each start's standard error in a file of its own.
  fs::path err() const { return dir_ / ("err" + std::to_string(starts_) + ".txt"); }

  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end || !program_->Running()) return done();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // The register answered the search: the station is ready.
  bool WaitUntilReady() {
    return WaitFor([this] { return Stderr().find("register found at attempt") != std::string::npos; },
                   15s);
  }

  void Stop() {
    program_->Signal(SIGTERM);
    const auto status = program_->Wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + SIGTERM) << Stderr();
  }

  std::string Stderr() const { return ReadFile(err()); }

  int starts_ = 0;
  fs::path dir_;
  fs::path short_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<Child> program_;
};

TEST_F(LauncherRun, FirstStartLaysDownTheFolderAndReachesTheReadyState) {
  ASSERT_FALSE(fs::exists(home()));
  Launch();
  ASSERT_TRUE(WaitUntilReady()) << Stderr();
  EXPECT_TRUE(program_->Running()) << Stderr();
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), Commands{"KXCL"}) << Stderr();
  EXPECT_NE(Stderr().find("working folder " + home().string() +
                          " prepared with default param.ini and vats.dat"),
            std::string::npos)
      << Stderr();

  EXPECT_TRUE(fs::is_directory(home() / "jobs"));
  const ParamReadResult read = ReadParameters(ParamReader::Dialog, (home() / "param.ini").string());
  EXPECT_EQ(read.params.Port, "com1");
  EXPECT_EQ(read.params.Baud, "9600");
  EXPECT_EQ(read.params.file, "print");
  EXPECT_EQ(read.params.multi, "true");
  EXPECT_EQ(read.params.location, (home() / "jobs").string() + "/");
  EXPECT_FALSE(read.auto_start);
  VatRates rates{};
  ASSERT_EQ(ReadVatRates(rates, (home() / "vats.dat").string()), 0);
  EXPECT_EQ(rates, (VatRates{24, 13, 6, 0, 0}));

  // Automatic start is off: a job waits for the operator's start button.
  // That nothing happens is what is tested, so this wait stays: half as long
  // again as a polling tick (1 s), within which a printing station takes a job.
  WriteFile(home() / "jobs" / "print.1", " pay  1\r\n");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sim_->Commands(), Commands{"KXCL"});
  EXPECT_TRUE(fs::exists(home() / "jobs" / "print.1"));
  Stop();
}

TEST_F(LauncherRun, ASecondStartLeavesTheFilesAsTheyAre) {
  Launch();
  ASSERT_TRUE(WaitUntilReady()) << Stderr();
  Stop();
  const std::string param_bytes = ReadFile(home() / "param.ini");
  const std::string vat_bytes = ReadFile(home() / "vats.dat");
  const auto param_time = fs::last_write_time(home() / "param.ini");
  const auto vat_time = fs::last_write_time(home() / "vats.dat");
  std::this_thread::sleep_for(20ms);

  Launch();
  ASSERT_TRUE(WaitUntilReady()) << Stderr();
  EXPECT_EQ(Stderr().find("prepared with default"), std::string::npos) << Stderr();
  Stop();
  EXPECT_EQ(ReadFile(home() / "param.ini"), param_bytes);
  EXPECT_EQ(ReadFile(home() / "vats.dat"), vat_bytes);
  EXPECT_EQ(fs::last_write_time(home() / "param.ini"), param_time);
  EXPECT_EQ(fs::last_write_time(home() / "vats.dat"), vat_time);
}

TEST_F(LauncherRun, AServiceStartPrintsAJobDroppedInTheJobFolder) {
  Launch({"--auto-start"});
  ASSERT_TRUE(WaitUntilReady()) << Stderr();
  WriteFile(home() / "jobs" / "print.1", " pay  1\r\n");
  ASSERT_TRUE(WaitFor([this] { return sim_->Commands().size() >= 3; }, 15s)) << Stderr();
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), (Commands{"KXCL", "KXT1", "KXCL"})) << Stderr();
  EXPECT_TRUE(WaitFor([this] { return !fs::exists(home() / "jobs" / "print.1"); }, 5s));
  EXPECT_TRUE(program_->Running());
  Stop();
}

// A service started after a desktop start: param.ini says no automatic
// start, the launcher's --auto-start reaches the program all the same, and
// a job dropped in the job folder prints.
TEST_F(LauncherRun, AServiceStartPrintsWhateverAnOlderParamIniSays) {
  Launch();
  ASSERT_TRUE(WaitUntilReady()) << Stderr();
  Stop();
  ASSERT_FALSE(ReadParameters(ParamReader::StartUp, (home() / "param.ini").string()).auto_start);
  const std::string before = ReadFile(home() / "param.ini");

  Launch({"--auto-start"});
  ASSERT_TRUE(WaitUntilReady()) << Stderr();
  WriteFile(home() / "jobs" / "print.1", " pay  1\r\n");
  ASSERT_TRUE(WaitFor([this] { return !fs::exists(home() / "jobs" / "print.1"); }, 15s)) << Stderr();
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), (Commands{"KXCL", "KXCL", "KXT1", "KXCL"})) << Stderr();
  EXPECT_NE(Stderr().find("printing started"), std::string::npos) << Stderr();
  Stop();
  EXPECT_EQ(ReadFile(home() / "param.ini"), before) << "the file keeps its own word";
}

// ---- --find-register on loopback terminals ----

// Whether someone holds the device's lock now.
bool LockHeld(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

class FindRegisterRun : public LauncherRun {
 protected:
  // Runs `ermolux-launch --find-register ARGUMENTS...` to its end; its
  // standard output and error in out.txt and err<N>.txt.
  int Find(const std::vector<std::string>& arguments) {
    ++starts_;
    std::vector<std::string> argv = {ERMOLUX_LAUNCHER, "--find-register"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_ =
        std::make_unique<Child>(argv, dir_, std::vector<std::string>{"ERMOLUX_HOME=" + home().string()},
                                dir_ / "out.txt", err());
    const auto status = program_->Wait(30s);
    EXPECT_TRUE(status.has_value());
    return status.value_or(-1);
  }
  std::string Stdout() const { return ReadFile(dir_ / "out.txt"); }

  // Another simulator in a folder of its own, answering as `options` say.
  std::unique_ptr<Simulator> OtherSimulator(const std::string& name,
                                            std::vector<std::string> options = {}) {
    fs::create_directories(dir_ / name);
    auto sim = std::make_unique<Simulator>(dir_ / name, std::move(options));
    EXPECT_FALSE(sim->path().empty()) << ReadFile(dir_ / name / "sim.err");
    return sim;
  }
};

TEST_F(FindRegisterRun, ListsAndSavesTheSimulatorAloneAndLeavesAHeldDeviceAlone) {
  LoopbackTerminal silent;
  ASSERT_FALSE(silent.path().empty());
  auto garbage = OtherSimulator("garbage", {"--answer", "KXCL=?\\x15SYNTAX ERROR\\r\\n"});
  auto held = OtherSimulator("held");
  // Another program holds the held simulator's device by its lock.
  Child holder({"/usr/bin/flock", "--exclusive", held->path(), "/usr/bin/sleep", "60"}, dir_, {},
               dir_ / "holder.out", dir_ / "holder.err");
  ASSERT_TRUE(e2e::WaitFor([&] { return LockHeld(held->path()); }, 5s)) << ReadFile(dir_ / "holder.err");

  EXPECT_EQ(Find({silent.path(), garbage->path(), held->path(), sim_->path(), "--save"}), 0) << Stderr();

  // One line, for the simulator: the port, then the answer time.
  const std::string out = Stdout();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(out, match, std::regex("(\\S+) ([0-9]+\\.[0-9]) ms\\n"))) << out;
  EXPECT_EQ(match[1].str(), sim_->path());
  EXPECT_LT(std::stod(match[2].str()), 1000.0);
  const std::string errors = Stderr();
  EXPECT_NE(errors.find(silent.path() + ": no answer within"), std::string::npos) << errors;
  EXPECT_NE(errors.find(garbage->path() + ": answered, but not as a register does"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find(held->path() + ": held by another program"), std::string::npos) << errors;

  // Each terminal had the search command alone, the held one nothing.
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), Commands{"KXCL"});
  EXPECT_EQ(garbage->Commands(), Commands{"KXCL"});
  EXPECT_TRUE(held->Commands().empty());
  EXPECT_TRUE(LockHeld(held->path()));

  // The working folder was laid down, with the simulator's port and the
  // rest as a first start writes it.
  const fs::path reference = dir_ / "reference";
  ermolux::launch::PrepareWorkingFolder(reference, false);
  Parameters expected = ReadParameters(ParamReader::Dialog, (reference / "param.ini").string()).params;
  expected.Port = sim_->path();
  expected.location = ermolux::launch::JobFolderLocation(home());
  const ParamReadResult read = ReadParameters(ParamReader::Dialog, (home() / "param.ini").string());
  EXPECT_EQ(read.params, expected);
  EXPECT_FALSE(read.auto_start);
  EXPECT_EQ(ReadFile(home() / "vats.dat"), ReadFile(reference / "vats.dat"));

  // The program started afterwards finds the register on the saved port at once.
  Launch();
  ASSERT_TRUE(WaitUntilReady()) << Stderr();
  Stop();
}

TEST_F(FindRegisterRun, SavesNothingWhenTwoRegistersAnswer) {
  auto second = OtherSimulator("second");
  EXPECT_EQ(Find({sim_->path(), second->path(), "--save"}), 1) << Stderr();
  const std::vector<std::string> lines = Lines(Stdout());
  ASSERT_EQ(lines.size(), 2u) << Stdout();
  EXPECT_EQ(lines[0].rfind(sim_->path() + " ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(second->path() + " ", 0), 0u) << lines[1];
  EXPECT_NE(Stderr().find("2 registers answered; nothing saved"), std::string::npos) << Stderr();
  EXPECT_FALSE(fs::exists(home()));
}

TEST_F(FindRegisterRun, SaysNothingOnStandardOutputWhenNoRegisterAnswers) {
  LoopbackTerminal silent;
  EXPECT_EQ(Find({silent.path(), "tcp://127.0.0.1:1", "--save"}), 1) << Stderr();
  EXPECT_EQ(Stdout(), "");
  EXPECT_NE(Stderr().find("no register answered at 9600 baud"), std::string::npos) << Stderr();
  EXPECT_FALSE(fs::exists(home()));
}

TEST_F(FindRegisterRun, KeepsTheRestOfAnExistingParamIni) {
  Launch();
  ASSERT_TRUE(WaitUntilReady()) << Stderr();
  Stop();
  const std::string before = ReadFile(home() / "param.ini");
  const std::string vat_before = ReadFile(home() / "vats.dat");
  auto other = OtherSimulator("other");
  EXPECT_EQ(Find({other->path(), "--baud", "19200", "--save"}), 0) << Stderr();
  const std::string after = ReadFile(home() / "param.ini");
  const std::size_t at = before.find("[port] com1\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(after, before.substr(0, at) + "[port] " + other->path() + "\r\n" + before.substr(at + 13));
  EXPECT_EQ(ReadFile(home() / "vats.dat"), vat_before);
  // Only the port is saved; the baud rate it answered at is pointed out.
  EXPECT_NE(Stderr().find("param.ini's baud rate is 9600; the register answered at 19200"),
            std::string::npos)
      << Stderr();
}

TEST_F(LauncherRun, CheckSettingsOfAFirstStartOpensThePortAndSendsNothing) {
  std::vector<std::string> argv = {ERMOLUX_LAUNCHER, "ermolux", "--check-settings"};
  ++starts_;
  program_ = std::make_unique<Child>(argv, dir_,
                                     std::vector<std::string>{"ERMOLUX_HOME=" + home().string(),
                                                              "ERMOLUX_COM1=" + sim_->path()},
                                     dir_ / "out.txt", err());
  const auto status = program_->Wait(20s);
  ASSERT_TRUE(status.has_value());
  const std::string out = ReadFile(dir_ / "out.txt");
  EXPECT_EQ(*status, 0) << out << Stderr();
  EXPECT_NE(out.find("fine     port: com1 (" + sim_->path() + ") opens at 9600 baud (nothing was sent)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nThe settings are usable.\n"), std::string::npos) << out;
  sim_->Settle();
  EXPECT_TRUE(sim_->Commands().empty());
}

struct RunCase {
  const char* name;
  std::vector<std::string> argv;  // the first is a file under the build's bin folder
  int status;
  const char* output;  // what standard output begins with
};

class ProgramAnswers : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgramAnswers, WithTheExpectedOutputAndStatus) {
  const fs::path dir = ermolux::testing::FreshTestFolder("ermolux_answers");
  std::vector<std::string> argv = GetParam().argv;
  argv[0] = std::string(ERMOLUX_BIN_DIR) + "/" + argv[0];
  Child child(argv, dir, {"ERMOLUX_HEADLESS=1"}, dir / "out.txt", dir / "err.txt");
  const auto status = child.Wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, GetParam().status) << ReadFile(dir / "err.txt");
  EXPECT_EQ(ReadFile(dir / "out.txt").rfind(GetParam().output, 0), 0u) << ReadFile(dir / "out.txt");
  // Nothing is laid down by an answer, nor by the programs themselves.
  EXPECT_FALSE(fs::exists(dir / "param.ini"));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramAnswers,
    ::testing::Values(
        RunCase{"ErmoluxHelp", {"ermolux", "--help"}, 0, "Usage: ermolux [PORT,"},
        // One project version everywhere, each edition's own beside it.
        RunCase{"ErmoluxVersion",
                {"ermolux", "--version"},
                0,
                "ermolux " ERMOLUX_EXPECTED_VERSION " (edition version 6.0.0)\n"},
        RunCase{"VantaVersion",
                {"ermolux4vanta", "--version"},
                0,
                "ermolux4vanta " ERMOLUX_EXPECTED_VERSION " (edition version 1.0.0)\n"},
        RunCase{"Vanta1Version",
                {"ermolux4vanta1", "--version"},
                0,
                "ermolux4vanta1 " ERMOLUX_EXPECTED_VERSION " (edition version 1.1.0)\n"},
        RunCase{"LauncherVersion",
                {"ermolux-launch", "--version"},
                0,
                "ermolux-launch " ERMOLUX_EXPECTED_VERSION "\n"},
        RunCase{"SimulatorVersion", {"ecrsim", "--version"}, 0, "ecrsim " ERMOLUX_EXPECTED_VERSION "\n"},
        RunCase{"Vanta1Help", {"ermolux4vanta1", "--help"}, 0, "Usage: ermolux4vanta1 [PORT,"},
        // Anything else is the job's command line, which this one is not.
        RunCase{"ShortOptionIsACommandLine", {"ermolux", "-h"}, 2, ""},
        // No param.ini in the folder: the check says so and fails.
        RunCase{"CheckSettingsOfAnEmptyFolder", {"ermolux", "--check-settings"}, 1, "Settings in "},
        RunCase{"LauncherHelp", {"ermolux-launch", "--help"}, 0, "Usage: ermolux-launch "},
        RunCase{"LauncherUnknownProgram", {"ermolux-launch", "ecrsim"}, 2, ""},
        RunCase{"LauncherNoProgram", {"ermolux-launch", "--auto-start"}, 2, ""},
        RunCase{"FindRegisterBadBaud", {"ermolux-launch", "--find-register", "--baud", "fast"}, 2, ""},
        RunCase{"FindRegisterBaudWithoutValue", {"ermolux-launch", "--find-register", "--baud"}, 2, ""},
        RunCase{"FindRegisterUnknownProgram",
                {"ermolux-launch", "--find-register", "--program", "ecrsim"},
                2,
                ""},
        RunCase{"FindRegisterUnknownOption", {"ermolux-launch", "--find-register", "--all"}, 2, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::e2e
