// The built launcher and programs, headless, on the register simulator: a
// first start lays the working folder down and reaches the ready state, a
// second start leaves the files as they are, a service start prints a job
// dropped in the job folder, and the programs answer --help and --version.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "settings/param_file.h"
#include "settings/vat_file.h"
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
    program_ = std::make_unique<Child>(
        argv, dir_,
        std::vector<std::string>{"ERMOLUX_HEADLESS=1", "ERMOLUX_HOME=" + home().string(),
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
  EXPECT_NE(Stderr().find("working folder " + home().string() + " prepared with default param.ini and vats.dat"),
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
        RunCase{"ErmoluxVersion", {"ermolux", "--version"}, 0, "ermolux 6.0.0\n"},
        RunCase{"VantaVersion", {"ermolux4vanta", "--version"}, 0, "ermolux4vanta 1.0.0\n"},
        RunCase{"Vanta1Version", {"ermolux4vanta1", "--version"}, 0, "ermolux4vanta1 1.1.0\n"},
        RunCase{"Vanta1Help", {"ermolux4vanta1", "--help"}, 0, "Usage: ermolux4vanta1 [PORT,"},
        // Anything else is the job's command line, which this one is not.
        RunCase{"ShortOptionIsACommandLine", {"ermolux", "-h"}, 2, ""},
        RunCase{"LauncherHelp", {"ermolux-launch", "--help"}, 0, "Usage: ermolux-launch "},
        RunCase{"LauncherUnknownProgram", {"ermolux-launch", "ecrsim"}, 2, ""},
        RunCase{"LauncherNoProgram", {"ermolux-launch", "--auto-start"}, 2, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::e2e
