// Figures of the job ledger on the disk of the working folder:
//  1. the ledger's own cost per command as the runner writes it (one
//     "sending" record that also acknowledges the command before it, one
//     append without a flush), and where a command ends otherwise (the
//     "sending" marker and the outcome, two appends): median and 99th
//     percentile, and the share of the wire time of a typical command at
//     9600 baud;
//  2. the records that are flushed to disk: "started" and "completed";
//  3. opening a ledger of many jobs (reading and replaying every record).
// "--smoke" runs a few jobs only (for the test run); "--dir PATH" puts the
// ledger in PATH (default: a fresh folder in the temporary folder).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "figures.h"
#include "ledger/ledger.h"

namespace {

using Clock = std::chrono::steady_clock;

using ermolux::bench::Ms;
using ermolux::bench::Percentile;

ermolux::JobIdentity Identity(int job) {
  ermolux::JobIdentity identity;
  identity.path = "/srv/jobs/print." + std::to_string(job);
  identity.size = 900;
  identity.mtime_sec = 1765663500 + job;
  identity.inode = 1000 + static_cast<std::uint64_t>(job);
  identity.sha256 = ermolux::Sha256Hex("job " + std::to_string(job));
  return identity;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      folder = argv[++i];
  }
  bool own_folder = folder.empty();
  if (own_folder) {
    folder =
        (std::filesystem::temp_directory_path() / ("ermolux-ledger-bench-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
  }
  const std::string path = folder + "/" + ermolux::Ledger::kFileName;
  std::filesystem::remove(path);

  const int jobs = smoke ? 3 : 200;
  const int commands = 40;  // a receipt of some 35 lines
  std::vector<double> per_command;
  std::vector<double> one_write;
  std::vector<double> started;
  std::vector<double> completed;
  {
    ermolux::Ledger ledger(path);
    for (int job = 0; job < jobs; ++job) {
      ermolux::JobIdentity identity = Identity(job);
      const std::string key = identity.Key();
      auto t0 = Clock::now();
      ledger.Started(identity, commands);
      started.push_back(Ms(Clock::now() - t0));
      // Odd jobs as the runner writes a receipt printed whole: the last
      // command's acknowledgement goes with the completion.
      const bool runner = job % 2 == 1;
      for (int command = 1; command <= commands; ++command) {
        auto t1 = Clock::now();
        if (runner) {
          ledger.Sending(key, command, command - 1);
          one_write.push_back(Ms(Clock::now() - t1));
        } else {
          ledger.Sending(key, command);
          ledger.Outcome(key, command, ermolux::CommandOutcome::kAcknowledged);
          per_command.push_back(Ms(Clock::now() - t1));
        }
      }
      auto t2 = Clock::now();
      ledger.Completed(key, false, runner ? commands : 0);
      completed.push_back(Ms(Clock::now() - t2));
    }
  }
  // A typical command of 30 bytes, its carriage return and a 1-byte answer,
  // 10 bits a byte at 9600 baud.
  const double wire_ms = (30 + 1 + 1) * 10 * 1000.0 / 9600;
  const double one_median = Percentile(one_write, 0.5);
  std::printf(
      "ledger per command as the runner writes it (sending with the last ack): median %.4f ms, p99 %.4f "
      "ms\n",
      one_median, Percentile(one_write, 0.99));
  const double median = Percentile(per_command, 0.5);
  std::printf(
      "ledger per command (sending + outcome): median %.4f ms, p99 %.4f ms, max %.4f ms (target < 0.1 "
      "ms)\n",
      median, Percentile(per_command, 0.99), Percentile(per_command, 1.0));
  std::printf("  share of the wire time of a typical command at 9600 baud (%.1f ms): %.4f%%\n", wire_ms,
              100.0 * median / wire_ms);
  std::printf("started (with fdatasync): median %.3f ms, p99 %.3f ms\n", Percentile(started, 0.5),
              Percentile(started, 0.99));
  std::printf("completed (with fdatasync): median %.3f ms, p99 %.3f ms\n", Percentile(completed, 0.5),
              Percentile(completed, 0.99));
  const double job_ms = Percentile(started, 0.5) + Percentile(completed, 0.5) + commands * median;
  std::printf("a job of %d commands: %.2f ms of ledger against %.0f ms on the wire (ratio %.4f)\n",
              commands, job_ms, commands * wire_ms, 1.0 + job_ms / (commands * wire_ms));

  auto t3 = Clock::now();
  ermolux::Ledger reopened(path);
  const double open_ms = Ms(Clock::now() - t3);
  std::printf("opening a ledger of %d jobs (%lld bytes): %.2f ms\n", jobs,
              static_cast<long long>(std::filesystem::file_size(path)), open_ms);
  bool ok = reopened.Query(Identity(jobs - 1)).status == ermolux::LedgerStatus::kCompleted &&
            reopened.damaged_lines() == 0;
  if (own_folder) std::filesystem::remove_all(folder);
  if (!ok) {
    std::printf("the reopened ledger does not hold the jobs written\n");
    return 1;
  }
  return 0;
}
