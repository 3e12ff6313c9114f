// What every test of the station's logic stands on: a temporary working
// folder that is the current one while the test runs, recording doubles of
// the window and the event loop (no Qt), the station made with them, and the
// settings files. The program's end is recorded instead of ending the test
// process. The register's side comes from the fixture that derives from it
// (AddLink).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "station/station.h"
#include "support/station_doubles.h"
#include "common/termination.h"
#include "support/test_folder.h"

namespace ermolux::testing {

class StationInFolder : public ::testing::Test {
 protected:
  explicit StationInFolder(std::string folder_prefix) : folder_prefix_(std::move(folder_prefix)) {}

  void SetUp() override {
    ClearTerminationRequest();
    dir_ = FreshTestFolder(folder_prefix_);
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    station_.reset();
    ClearTerminationRequest();
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(dir_);
  }

  // The programs' timings but for short deletion retries and no settling
  // time for job files, with the register's side added by AddLink.
  StationOptions Options(const std::string& command_line = "") {
    StationOptions options;
    options.command_line = command_line;
    options.poller.timings.deletion.window = std::chrono::milliseconds(200);
    options.poller.timings.deletion.pause = std::chrono::milliseconds(10);
    options.poller.timings.settle = std::chrono::milliseconds(0);
    options.end_program = [this](int status) { end_statuses_.push_back(status); };
    AddLink(options);
    return options;
  }

  Station& Make(StationOptions options, Edition edition = Edition::General) {
    StationPorts ports;
    ports.view = &view_;
    ports.window = &window_;
    ports.loop = &loop_;
    ports.programs = &programs_;
    station_ = std::make_unique<Station>(edition, std::move(options), ports);
    return *station_;
  }

  // A station started from the standard param.ini whose register answered
  // the first search: the ready state.
  Station& MakeReady() {
    WriteParamIni();
    Station& s = Make(Options());
    s.StartUp();
    s.SearchTick();
    return s;
  }

  // The message boxes shown, as a headless run writes them.
  std::string BoxLines() const { return view_.BoxLines(); }
  // The status texts set, in order.
  std::vector<std::string> Statuses() const { return view_.Statuses(); }

  // A CR LF text file in the working folder.
  static void WriteFile(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(name, std::ios::binary);
    for (const std::string& line : lines) out << line << "\r\n";
  }

  // param.ini naming com1 (the register) and print-manager mode.
  static void WriteParamIni(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {"[port] com1",     "[baud] 9600",       "[file] print",
                                      "[ecrt] vorav",    "[multi type] true", "[print_desc] true",
                                      "[comments] true", "[currency]=1",      "[Defacto_]=no",
                                      "[location] "};
    lines.insert(lines.end(), extra.begin(), extra.end());
    WriteFile("param.ini", lines);
  }

  BoxView view_;
  RecordingWindow window_;
  TestLoop loop_;
  SpawningStarter programs_;
  std::filesystem::path dir_;
  std::filesystem::path previous_dir_;
  std::unique_ptr<Station> station_;
  std::vector<int> end_statuses_;

 private:
  // How the station's link reaches the register.
  virtual void AddLink(StationOptions& options) = 0;

  std::string folder_prefix_;
};

}  // namespace ermolux::testing
