// A built program's working folder beside the register simulator, for the
// end-to-end tests of a station that prints jobs: the folders, vats.dat, the
// simulator on a pseudo-terminal or behind TCP, and what reached the register.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/test_folder.h"

namespace ermolux::e2e {

class StationOnSimulator : public ::testing::Test {
 protected:
  explicit StationOnSimulator(std::string folder_prefix) : folder_prefix_(std::move(folder_prefix)) {}

  // A fresh folder with "sim/", "work/jobs/" and a vats.dat of 23, 13, 6.5, 0, 0.
  void SetUp() override {
    dir_ = ermolux::testing::FreshTestFolder(folder_prefix_);
    std::filesystem::create_directories(dir_ / "sim");
    std::filesystem::create_directories(work() / "jobs");
    double rates[5] = {23, 13, 6.5, 0, 0};
    WriteFile(work() / "vats.dat", std::string(reinterpret_cast<const char*>(rates), sizeof rates));
  }
  void TearDown() override {
    program_.reset();
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path work() const { return dir_ / "work"; }
  std::string link() const { return (dir_ / "ttyECR").string(); }

  // The simulator on a pseudo-terminal reached through link(), or behind
  // TCP ("--tcp" among the options) reached by its port name; `port_` names it.
  void StartSimulator(std::vector<std::string> options = {}) {
    const bool tcp = std::find(options.begin(), options.end(), "--tcp") != options.end();
    if (!tcp) options.insert(options.begin(), {"--link", link()});
    sim_ = std::make_unique<Simulator>(dir_ / "sim", options);
    ASSERT_FALSE(sim_->path().empty()) << ReadFile(dir_ / "sim" / "sim.err");
    port_ = tcp ? sim_->path() : link();
  }

  // The built ermolux, and its command line for the unattended job on `job`
  // (a path in the working folder) with the register on link().
  std::string Program() const { return std::string(ERMOLUX_BIN_DIR) + "/ermolux"; }
  std::string CommandLine(const std::string& job) const {
    return link() + ",9600," + job + ",0,vorav,0110000";
  }

  // The unattended job on `job`; its exit status. Its standard error is
  // UnattendedStderr().
  std::optional<int> RunUnattended(const std::string& job) {
    Child child({Program(), CommandLine(job)}, work(), {"ERMOLUX_HEADLESS=1"}, dir_ / "out.txt",
                dir_ / "unattended.txt");
    return child.Wait(std::chrono::seconds(90));
  }
  std::string UnattendedStderr() const { return ReadFile(dir_ / "unattended.txt"); }

  // The job copies in failed/ (their notes left out), and a copy's note.
  std::vector<std::filesystem::path> FailedCopies() const {
    std::vector<std::filesystem::path> copies;
    if (!std::filesystem::is_directory(work() / "failed")) return copies;
    for (const auto& entry : std::filesystem::directory_iterator(work() / "failed"))
      if (entry.path().string().find(".note.txt") == std::string::npos) copies.push_back(entry.path());
    return copies;
  }
  std::string NoteOf(const std::filesystem::path& copy) const {
    return ReadFile(copy.string() + ".note.txt");
  }

  // Every command that reached the register, once the line is quiet.
  std::vector<std::string> Sent() const {
    sim_->Settle();
    return sim_->Commands();
  }

  std::filesystem::path dir_;
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<Child> program_;
  std::string port_;  // the register's port name: the link's path or "tcp://..."

 private:
  std::string folder_prefix_;
};

}  // namespace ermolux::e2e
