// The built ermolux headless in print-manager mode on the register
// simulator, with the HTTP intake on a free loopback port: what the HTTP
// end-to-end tests start, post to, and read from (the intake's log lines,
// the commands that reached the register, the process's peak memory).
#pragma once

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "station_on_simulator.h"

namespace ermolux::e2e {

// Two sales and a cash payment: "KX100R2...", "KX200R2...", "KX300T1".
inline const std::string kReceipt = Sale("1.00") + Sale("2.00") + " to    1       3.00\r\n";

class HttpStation : public StationOnSimulator {
 protected:
  explicit HttpStation(std::string folder_prefix) : StationOnSimulator(std::move(folder_prefix)) {}

  // Print-manager mode with the intake on a free loopback port; printing
  // starts once the register answers unless `auto_start` is false. Without
  // `intake_on` the intake is expected to stay off (no port). `wanted`: the
  // log line to wait for instead of the start of printing (or the register
  // found).
  void StartStation(bool auto_start = true, bool intake_on = true, std::string wanted = "") {
    WriteFile(work() / "param.ini", PrintManagerSettings("com1", auto_start));
    err_ = dir_ / ("err" + std::to_string(++starts_) + ".txt");
    program_ =
        std::make_unique<Child>(std::vector<std::string>{std::string(ERMOLUX_BIN_DIR) + "/ermolux"},
                                work(),
                                std::vector<std::string>{"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + link(),
                                                         "ERMOLUX_HTTP=127.0.0.1:0"},
                                dir_ / "out.txt", err_);
    // A receipt held open at the register: nothing is sent, not even the
    // search, until the operator resolves it.
    const bool ready_or_held = wanted.empty();
    if (wanted.empty()) wanted = auto_start ? "printing started" : "register found";
    ASSERT_TRUE(WaitFor(
        [&] {
          return ready_or_held ? ReadyOrHoldingAReceipt(Stderr(), wanted)
                               : Stderr().find(wanted) != std::string::npos;
        },
        15s))
        << Stderr();
    http_port_ = 0;
    if (!intake_on) return;
    const std::string marker = "http intake listening on 127.0.0.1:";
    const std::string log = Stderr();
    const std::size_t at = log.rfind(marker);
    ASSERT_NE(at, std::string::npos) << log;
    http_port_ = std::stoi(log.substr(at + marker.size()));
  }
  int StopStation() {
    program_->Signal(SIGTERM);
    return program_->Wait(10s).value_or(-1);
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", http_port_);
    client.set_read_timeout(std::chrono::seconds(30));
    return client;
  }
  httplib::Result Post(const std::string& id, const std::string& body, httplib::Headers headers = {}) {
    if (!id.empty()) headers.emplace("Idempotency-Key", id);
    return Client().Post("/jobs", headers, body, "text/plain");
  }

  // The standard error of the latest start.
  std::string Stderr() const { return ReadFile(err_); }
  int Sent(const std::string& prefix) const { return CountCommands(StationOnSimulator::Sent(), prefix); }
  bool JobFolderEmpty() const { return std::filesystem::is_empty(work() / "jobs"); }

  // The program's peak resident memory in KB since the last reset (the
  // kernel's high-water mark, VmHWM); -1 when it cannot be read.
  long PeakMemoryKb() const {
    const std::string status = ReadFile("/proc/" + std::to_string(program_->pid()) + "/status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
  }
  // Starts the high-water mark afresh from what the program holds now.
  void ResetPeakMemory() const {
    WriteFile("/proc/" + std::to_string(program_->pid()) + "/clear_refs", "5");
  }

  std::filesystem::path err_;
  int starts_ = 0;
  int http_port_ = 0;  // where the intake listens
};

}  // namespace ermolux::e2e
