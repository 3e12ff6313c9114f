// A built program's working folder beside the simulator, for end-to-end
// tests that give the program a shortened answer wait (ERMOLUX_ANSWER_WAIT)
// so that a register that answers late, or not at all, costs a fraction of
// the real time: the unattended job and the print-manager station on the
// simulator's link, the command line's resolutions, and their outputs.
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station_on_simulator.h"

namespace ermolux::e2e {

class QuickRegisterStation : public StationOnSimulator {
 protected:
  QuickRegisterStation(std::string folder_prefix, std::chrono::milliseconds answer_wait)
      : StationOnSimulator(std::move(folder_prefix)), answer_wait_(answer_wait) {}

  // The programs' environment: headless, the answer wait, com1 on the link.
  std::vector<std::string> Environment() const {
    return {"ERMOLUX_HEADLESS=1", "ERMOLUX_ANSWER_WAIT=" + std::to_string(answer_wait_.count()),
            "ERMOLUX_COM1=" + link()};
  }
  std::vector<std::string> Unattended(const std::string& job) const {
    return {Program(), link() + ",9600," + job + ",0,vorav,0110000"};
  }
  // The unattended job on `job`, to its end; its exit status. Its standard
  // error is Stderr().
  std::optional<int> RunUnattended(const std::string& job) {
    Child child(Unattended(job), work(), Environment(), dir_ / "out.txt", dir_ / "err.txt");
    return child.Wait(90s);
  }
  void StartUnattended(const std::string& job) {
    program_ = std::make_unique<Child>(Unattended(job), work(), Environment(), dir_ / "out.txt",
                                       dir_ / "err.txt");
  }
  // Kills the unattended job with SIGKILL once `command` has reached the register.
  void KillAt(const std::string& job, const std::string& command) {
    StartUnattended(job);
    ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), command) >= 1; }, 15s)) << Stderr();
    program_->Signal(SIGKILL);
    program_->Wait(5s);
    program_.reset();
  }
  // A register with no fault in place of the one that was (the same link);
  // what the one before got is kept in AllSent().
  void FreshRegister() {
    const std::vector<std::string> before = Sent();
    earlier_.insert(earlier_.end(), before.begin(), before.end());
    sim_.reset();
    StartSimulator();
  }
  // Every command of the test so far, over every register it started.
  std::vector<std::string> AllSent() {
    std::vector<std::string> all = earlier_;
    const std::vector<std::string> now = Sent();
    all.insert(all.end(), now.begin(), now.end());
    return all;
  }
  // Print-manager mode from param.ini, printing started once the register answers.
  void StartPrintManager() {
    WriteFile(work() / "param.ini", PrintManagerSettings("com1"));
    program_ = std::make_unique<Child>(std::vector<std::string>{Program()}, work(), Environment(),
                                       dir_ / "out.txt", dir_ / "err.txt");
  }
  // A resolution from the command line (`args` after the program); its
  // status, what it wrote in ResolveOutput().
  std::optional<int> Resolve(std::vector<std::string> args) {
    args.insert(args.begin(), Program());
    Child child(args, work(), Environment(), dir_ / "cmd-out.txt", dir_ / "cmd-err.txt");
    const std::optional<int> status = child.Wait(60s);
    resolve_output_ = ReadFile(dir_ / "cmd-out.txt") + ReadFile(dir_ / "cmd-err.txt");
    return status;
  }
  const std::string& ResolveOutput() const { return resolve_output_; }
  std::string Stderr() const { return ReadFile(dir_ / "err.txt"); }
  std::string Ledger() const { return ReadFile(work() / "ledger.log"); }

 private:
  std::chrono::milliseconds answer_wait_;
  std::string resolve_output_;
  std::vector<std::string> earlier_;
};

}  // namespace ermolux::e2e
