// The station's logic driven in a temporary working folder with recording
// doubles of the window and the event loop (no Qt), its device link on a
// scripted in-memory register and a clock that moves only when the link
// waits (no pseudo-terminal, no wall-clock wait for an answer). The register
// answers every command with the end byte, as the register simulator does,
// and stays silent after the shutdown command; a test can silence it or make
// it refuse commands with an error number. The program's end is recorded
// instead of ending the test process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/station.h"
#include "station_doubles.h"
#include "support/scripted_port.h"
#include "support/test_folder.h"

namespace ermolux::testing {

class ScriptedStation : public ::testing::Test {
 protected:
  using Commands = std::vector<std::string>;

  void SetUp() override {
    dir_ = FreshTestFolder("ermolux_scripted");
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    station_.reset();
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(dir_);
  }

  // The programs' timings but for the job file's settling time, with the
  // link on the scripted register.
  StationOptions Options(const std::string& command_line = "") {
    StationOptions options;
    options.command_line = command_line;
    options.poller.timings.deletion.window = std::chrono::milliseconds(200);
    options.poller.timings.deletion.pause = std::chrono::milliseconds(10);
    options.poller.timings.settle = std::chrono::milliseconds(0);
    options.end_program = [this](int status) { end_statuses_.push_back(status); };
    options.link_parts = [this] {
      auto port = std::make_unique<ScriptedPort>(clock_);
      port->AnswerOtherwise(Immediate("\x04"));
      port->AnswerTo("KX794ST", {});  // the register goes off without an answer
      port_ = port.get();
      LinkParts parts;
      parts.port = std::move(port);
      parts.clock = &clock_;
      parts.pause = [] { return std::optional<std::int32_t>(); };
      return parts;
    };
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

  // The register's port; there once the station has been made.
  ScriptedPort& Register() { return *port_; }
  // The register answers nothing while silent.
  void SetSilent(bool silent) { port_->AnswerOtherwise(silent ? ScriptedAnswer{} : Immediate("\x04")); }
  // Answers a command that begins with `prefix` with "DE" and the number.
  void SetError(const std::string& prefix, int number) {
    port_->AnswerTo(prefix, Immediate("DE" + std::to_string(number) + "\x04"));
  }
  void ClearErrors() {
    port_->ForgetRules();
    port_->AnswerTo("KX794ST", {});
  }
  // The commands the register received, without their carriage returns.
  Commands Sent() const { return port_->Commands(); }
  void ClearCommands() { port_->ForgetCommands(); }

  // The message boxes shown, as a headless run writes them.
  std::string BoxLines() const { return view_.BoxLines(); }
  // The status texts set, in order.
  std::vector<std::string> Statuses() const { return view_.Statuses(); }

  // A CR LF text file in the working folder.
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

  FakeClock clock_;
  ScriptedPort* port_ = nullptr;  // owned by the station's link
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
