// The register's receipt and the station's folder across jobs and runs, in
// the built program, headless, on the register simulator: a receipt left
// open by an interrupted job is never filled by the next customer's sales,
// one station runs per working folder, and nothing is dropped and called
// printed. Each test names what reached the register.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "station_on_simulator.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;

class Receipts : public StationOnSimulator {
 protected:
  Receipts() : StationOnSimulator("ermolux_receipt_e2e") {}

  std::unique_ptr<Child> StartPrintManager(const std::string& err_name = "err.txt") {
    WriteFile(work() / "param.ini", PrintManagerSettings(port_.starts_with("tcp:") ? port_ : "com1"));
    return std::make_unique<Child>(std::vector<std::string>{std::string(ERMOLUX_BIN_DIR) + "/ermolux"},
                                   work(),
                                   std::vector<std::string>{"ERMOLUX_HEADLESS=1",
                                                            "ERMOLUX_COM1=" + link()},
                                   dir_ / "out.txt", dir_ / err_name);
  }
  std::string Stderr(const std::string& name = "err.txt") const { return ReadFile(dir_ / name); }
};

class OneStationPerFolder : public Receipts, public ::testing::WithParamInterface<bool> {};

// The user service and the desktop entry share a working folder: the second
// program ends at once, naming the folder and the first one's process id, and
// every receipt is printed once. Over TCP no device lock would have stopped it.
TEST_P(OneStationPerFolder, TheSecondProgramEndsAtOnceAndNothingPrintsTwice) {
  StartSimulator(GetParam() ? std::vector<std::string>{"--tcp", "0"} : std::vector<std::string>{});
  program_ = StartPrintManager();
  ASSERT_TRUE(WaitFor([&] { return Stderr().find("printing started") != std::string::npos; }, 15s))
      << Stderr();
  Child second({std::string(ERMOLUX_BIN_DIR) + "/ermolux"}, work(),
               {"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + link()}, dir_ / "out2.txt", dir_ / "err2.txt");
  EXPECT_EQ(second.Wait(10s), std::optional<int>(1));
  const std::string err = Stderr("err2.txt");
  EXPECT_NE(err.find("τρέχει ήδη πρόγραμμα Ermolux"), std::string::npos) << err;
  EXPECT_NE(err.find(fs::canonical(work()).string()), std::string::npos) << err;
  EXPECT_NE(err.find("διεργασία "), std::string::npos) << err;

  for (int i = 1; i <= 3; ++i)
    WriteFile(work() / "jobs" / ("print." + std::to_string(i)), Sale("1.00") + " pay  1\r\n");
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KXT1") == 3; }, 20s)) << Stderr();
  const std::vector<std::string> sent = Sent();
  EXPECT_EQ(CountCommands(sent, "KX100R2"), 3) << "each receipt once";
  EXPECT_EQ(CountCommands(sent, "KXT1"), 3);
}

INSTANTIATE_TEST_SUITE_P(Ports, OneStationPerFolder, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "Tcp" : "Pty"); });

}  // namespace
}  // namespace ermolux::e2e
