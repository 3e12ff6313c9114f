// The station's logic driven in a temporary working directory with recording
// doubles of the window and the event loop (no Qt), against a scripted
// register on a pseudo-terminal named through ERMOLUX_COM1. The program's end
// is recorded instead of ending the test process, and the exchange waits only
// briefly for answers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "station/station.h"
#include "pty_register.h"
#include "station_doubles.h"
#include "support/test_folder.h"

namespace ermolux::testing {

class StationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder("ermolux_station");
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    setenv("ERMOLUX_COM1", register_.path().c_str(), 1);
  }

  void TearDown() override {
    station_.reset();
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(dir_);
    unsetenv("ERMOLUX_COM1");
  }

  // Short waits: an unanswered command costs four waits of 200 ms (long
  // enough that a loaded machine still answers in time).
  StationOptions Options(const std::string& command_line = "") {
    StationOptions options;
    options.command_line = command_line;
    options.link_timings.answer_wait = std::chrono::milliseconds(200);
    options.link_timings.read_total = std::chrono::milliseconds(20);
    options.poller.timings.deletion.window = std::chrono::milliseconds(200);
    options.poller.timings.deletion.pause = std::chrono::milliseconds(10);
    options.poller.timings.settle = std::chrono::milliseconds(0);
    options.end_program = [this](int status) { end_statuses_.push_back(status); };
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

  // The message boxes shown, as a headless run writes them.
  std::string BoxLines() const { return view_.BoxLines(); }

  // The status texts set, in order.
  std::vector<std::string> Statuses() const { return view_.Statuses(); }

  // A station started from the standard param.ini whose register answered
  // the first search: the ready state.
  Station& MakeReady() {
    WriteParamIni();
    Station& s = Make(Options());
    s.StartUp();
    s.SearchTick();
    return s;
  }

  // A CR LF text file in the working directory.
  static void WriteFile(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(name, std::ios::binary);
    for (const std::string& line : lines) out << line << "\r\n";
  }

  // param.ini naming com1 (the scripted register) and print-manager mode.
  static void WriteParamIni(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = {"[port] com1", "[baud] 9600",       "[file] print",
                                      "[ecrt] vorav", "[multi type] true", "[print_desc] true",
                                      "[comments] true", "[currency]=1",   "[Defacto_]=no",
                                      "[location] "};
    lines.insert(lines.end(), extra.begin(), extra.end());
    WriteFile("param.ini", lines);
  }

  // The scripted register's commands.
  std::vector<std::string> Sent() const { return register_.Commands(); }

  PtyRegister register_;
  BoxView view_;
  RecordingWindow window_;
  TestLoop loop_;
  SpawningStarter programs_;
  std::filesystem::path dir_;
  std::filesystem::path previous_dir_;
  std::unique_ptr<Station> station_;
  std::vector<int> end_statuses_;
};

}  // namespace ermolux::testing
