// The polling loop in the built program, headless, on the register
// simulator: print-manager mode taking numbered jobs in order, a host
// application that writes its receipt slowly, and single-job mode ending the
// program after its job.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "support/test_folder.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::string>;

// " pay  K" sends "KXT" K and "KXCL".
std::string Pay(char key) { return std::string(" pay  ") + key + "\r\n"; }

class PollerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ermolux::testing::FreshTestFolder("ermolux_poller_e2e");
    fs::create_directories(dir_ / "sim");
    fs::create_directories(work() / "jobs");
    sim_ = std::make_unique<Simulator>(dir_ / "sim");
    ASSERT_FALSE(sim_->path().empty()) << ReadFile(dir_ / "sim" / "sim.err");
  }

  void TearDown() override {
    program_.reset();
    sim_.reset();
    fs::remove_all(dir_);
  }

  fs::path work() const { return dir_ / "work"; }

  // param.ini with printing started automatically once the register answers.
  void WriteSettings(const std::string& file, bool print_manager) {
    WriteFile(work() / "param.ini",
              "[port] com1\r\n[baud] 9600\r\n[file] " + file + "\r\n[multi type] " +
                  (print_manager ? "true" : "false") +
                  "\r\n[comments] true\r\n[AutoStar]=yes\r\n[Defacto_]=no\r\n[location] jobs/\r\n");
  }

  void Start() {
    program_ =
        std::make_unique<Child>(std::vector<std::string>{std::string(ERMOLUX_BIN_DIR) + "/ermolux"},
                                work(),
                                std::vector<std::string>{"ERMOLUX_HEADLESS=1",
                                                         "ERMOLUX_COM1=" + sim_->path()},
                                dir_ / "out.txt", dir_ / "err.txt");
  }

  bool WaitForCommands(std::size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (sim_->Commands().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::string Stderr() const { return ReadFile(dir_ / "err.txt"); }

  fs::path dir_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<Child> program_;
};

TEST_F(PollerRun, PrintManagerTakesNumberedJobsInOrderAndKeepsRunning) {
  WriteSettings("print", true);
  WriteFile(work() / "jobs" / "print.2", Pay('2'));
  WriteFile(work() / "jobs" / "print.1", Pay('1'));
  WriteFile(work() / "jobs" / "print.3", "");
  WriteFile(work() / "journal.txt", "earlier\r\n");
  Start();
  ASSERT_TRUE(WaitForCommands(5, 15s)) << Stderr();
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), (Commands{"KXCL", "KXT1", "KXCL", "KXT2", "KXCL"})) << Stderr();
  EXPECT_FALSE(fs::exists(work() / "jobs" / "print.1"));
  EXPECT_FALSE(fs::exists(work() / "jobs" / "print.2"));
  EXPECT_TRUE(fs::exists(work() / "jobs" / "print.3"));  // empty: never a job
  EXPECT_EQ(ReadFile(work() / "receipt.txt"), "");
  EXPECT_EQ(ReadFile(work() / "journal.txt"), "earlier\r\n");
  EXPECT_TRUE(program_->Running());
  program_->Signal(SIGTERM);
  EXPECT_TRUE(program_->Wait(10s).has_value());
}

TEST_F(PollerRun, ASlowHostApplicationGetsItsWholeReceiptPrintedOnce) {
  WriteSettings("print", true);
  Start();
  ASSERT_TRUE(WaitForCommands(1, 10s)) << Stderr();  // the register was found
  std::FILE* out = std::fopen((work() / "jobs" / "print.1").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  Commands expected = {"KXCL"};
  // Across several polling ticks, one line every 100 ms: the host's slowness
  // is what is tested, so these waits stay.
  for (char key : std::string("123456789012345")) {
    const std::string line = Pay(key);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    expected.push_back(std::string("KXT") + key);
    expected.push_back("KXCL");
    std::this_thread::sleep_for(100ms);
  }
  std::fclose(out);
  ASSERT_TRUE(WaitForCommands(expected.size(), 10s)) << Stderr();
  // Printed once: the job file is deleted once printed, so nothing more can
  // come of it, and the log tells of one job.
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(work() / "jobs" / "print.1"); }, 10s)) << Stderr();
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), expected) << Stderr();
  EXPECT_EQ(Stderr().find("job printed:"), Stderr().rfind("job printed:")) << Stderr();
  EXPECT_NE(Stderr().find("job printed:"), std::string::npos) << Stderr();
  program_->Signal(SIGTERM);
  EXPECT_TRUE(program_->Wait(10s).has_value());
}

// The parameters dialog saves a Greek folder name in Windows-1253, as the
// file's format has it; a Linux host application writes into the folder of
// the same name in UTF-8, and that is where the station looks.
TEST_F(PollerRun, AGreekJobFolderSavedByTheDialogIsTheFolderTheHostWritesInto) {
  const std::string folder_cp1253 = "\xC1\xF0\xEF\xE4\xE5\xDF\xEE\xE5\xE9\xF2/";  // Αποδείξεις/
  WriteFile(work() / "param.ini",
            "[port] com1\r\n[baud] 9600\r\n[file] print\r\n[multi type] true\r\n[comments] true\r\n"
            "[AutoStar]=yes\r\n[Defacto_]=no\r\n[location] " +
                folder_cp1253 + "\r\n");
  fs::create_directories(work() / "Αποδείξεις");
  WriteFile(work() / "Αποδείξεις" / "print.1", Pay('7'));
  Start();
  ASSERT_TRUE(WaitForCommands(3, 15s)) << Stderr();
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), (Commands{"KXCL", "KXT7", "KXCL"})) << Stderr();
  EXPECT_FALSE(fs::exists(work() / "Αποδείξεις" / "print.1"));
  program_->Signal(SIGTERM);
  EXPECT_TRUE(program_->Wait(10s).has_value());
}

struct SingleJobCase {
  const char* name;
  const char* file;
  bool left_in_place;
};

class PollerSingleJob : public PollerRun, public ::testing::WithParamInterface<SingleJobCase> {};

TEST_P(PollerSingleJob, PrintsTheJobAndEndsTheProgram) {
  WriteSettings(GetParam().file, false);
  WriteFile(work() / "jobs" / GetParam().file, Pay('1'));
  Start();
  const auto status = program_->Wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running\n" << Stderr();
  EXPECT_EQ(*status, 0) << Stderr();
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), (Commands{"KXCL", "KXT1", "KXCL"})) << Stderr();
  EXPECT_EQ(fs::exists(work() / "jobs" / GetParam().file), GetParam().left_in_place);
}

INSTANTIATE_TEST_SUITE_P(Cases, PollerSingleJob,
                         ::testing::Values(SingleJobCase{"receipt", "r1.txt", false},
                                           SingleJobCase{"programming", "STD.PRG", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::e2e
