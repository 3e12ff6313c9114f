// A day at one till of a host that starts each job with a command line:
// 300 jobs, among them receipts the host's files leave open for the next
// job to close, refusals, kills with a sale in flight (taken or not), an
// unplugged register, and the operator's words afterwards: continue,
// voided (the receipt and the jobs it held print again) and settled. At the
// end every command of the day was keyed as often as the receipts it
// belonged to were printed: once, plus once for each voided receipt; a job
// settled by hand is reported as not printed, never as printed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quick_register_station.h"

namespace ermolux::e2e {
namespace {

using Commands = std::vector<std::string>;

class TillDay : public QuickRegisterStation {
 protected:
  TillDay() : QuickRegisterStation("ermolux_till_day_e2e", std::chrono::milliseconds(400)) {}

  // The register with `options`; what the one before it keyed is counted
  // (the writes of a command it never keyed, `unkeyed`, left out).
  void Register(const std::vector<std::string>& options, const std::string& unkeyed = "") {
    Count();
    sim_.reset();
    StartSimulator(options);
    options_ = options;
    unkeyed_ = unkeyed;
  }
  void Count() {
    if (!sim_) return;
    for (const std::string& command : Sent())
      if (unkeyed_.empty() || command.rfind(unkeyed_, 0) != 0) ++keyed_[Key(command)];
  }
  // A register without a fault, kept running between jobs that need none.
  void PlainRegister() {
    if (!sim_ || !options_.empty()) Register({});
  }
  // A command as the day's tally knows it: up to its "R2" or "T1".
  static std::string Key(const std::string& command) {
    const std::size_t end = command.find_first_of("RT", 2);
    return end == std::string::npos ? command : command.substr(0, end + 2);
  }

  std::map<std::string, int> keyed_;
  std::vector<std::string> options_;
  std::string unkeyed_;
};

// Cents as the print file writes them ("12.03").
std::string Amount(int cents) {
  std::string text = std::to_string(cents / 100) + ".";
  text += static_cast<char>('0' + cents % 100 / 10);
  text += static_cast<char>('0' + cents % 10);
  return text;
}
std::string SaleCommand(int cents) { return "KX" + std::to_string(cents) + "R2"; }
std::string PaymentCommand(int cents) { return "KX" + std::to_string(cents) + "T1"; }
std::string Payment(int cents) {
  const std::string total = Amount(cents);
  return " to    1" + std::string(11 - total.size(), ' ') + total + "\r\n";
}

TEST_F(TillDay, ThreeHundredJobsEachPrintedWholeOnceOrReportedAsNot) {
  enum Kind {
    kPlain,
    kLeftOpen,        // sales only; the next job closes the receipt
    kLeftOpenVoided,  // the same, and the next job is killed: voided, both print again
    kRefused,         // a sale refused: printed with failures
    kKilledTaken,     // killed with the second sale in flight, keyed: continue, taken
    kKilledNotTaken,  // the same, never keyed: continue, not taken
    kKilledVoided,    // killed, keyed: voided, printed again whole
    kKilledSettled,   // killed, keyed: settled by hand, never sent again
    kUnplugged,       // the device went between two commands: continue
    kKinds
  };
  const char* const names[kKinds] = {"plain",          "left open",       "left open, voided",
                                     "refused",        "killed, taken",   "killed, not taken",
                                     "killed, voided", "killed, settled", "unplugged"};
  // The day's mix: most receipts print plainly.
  std::discrete_distribution<int> pick({60, 6, 3, 4, 5, 5, 5, 5, 5});
  std::mt19937 random(20261215);
  std::map<std::string, int> expected;  // keyed, by the day's end
  std::map<std::string, std::map<int, int>> statuses;
  const int jobs = 300;
  int job = 0;
  auto status_of = [&](std::optional<int> status) { return status.value_or(-1); };
  while (job < jobs) {
    const Kind kind = job + 1 < jobs ? static_cast<Kind>(pick(random)) : kPlain;
    ++job;
    const std::string name = "job" + std::to_string(job) + ".prn";
    const int first = job * 100 + 1;
    const int second = job * 100 + 2;
    const int total = first + second;
    std::string text = Sale(Amount(first)) + Sale(Amount(second)) + Payment(total);
    WriteFile(work() / name, text);
    int status = -1;
    switch (kind) {
      case kPlain:
        PlainRegister();
        status = status_of(RunUnattended(name));
        EXPECT_EQ(status, 0) << job << "\n" << Stderr();
        expected[SaleCommand(first)] = expected[SaleCommand(second)] = expected[PaymentCommand(total)] =
            1;
        break;
      case kRefused:
        Register({"--error", SaleCommand(second) + "=2"});
        status = status_of(RunUnattended(name));
        EXPECT_EQ(status, 3) << job << "\n" << Stderr();
        expected[SaleCommand(first)] = expected[PaymentCommand(total)] = 1;
        expected[SaleCommand(second)] =
            1;  // written, refused: nothing keyed, but it reached the register
        break;
      case kLeftOpen:
      case kLeftOpenVoided: {
        // This job's file has no payment; the next job's sale and payment close it.
        WriteFile(work() / name, Sale(Amount(first)) + Sale(Amount(second)));
        PlainRegister();
        status = status_of(RunUnattended(name));
        EXPECT_EQ(status, 0) << job << " is the host's to close\n" << Stderr();
        ++job;
        const std::string next = "job" + std::to_string(job) + ".prn";
        const int third = job * 100 + 1;
        const int closing = total + third;
        WriteFile(work() / next, Sale(Amount(third)) + Payment(closing));
        if (kind == kLeftOpen) {
          const int next_status = status_of(RunUnattended(next));
          EXPECT_EQ(next_status, 0) << job << " not held by the open receipt\n" << Stderr();
          ++statuses[names[kind]][next_status];
          for (const std::string& command :
               {SaleCommand(first), SaleCommand(second), SaleCommand(third), PaymentCommand(closing)})
            expected[command] = 1;
          break;
        }
        // Killed with its payment in flight and keyed; the cashier voids the
        // receipt: the earlier job's sales and this job print again.
        Register({"--answer-delay", "3000", "--delay-match", PaymentCommand(closing)});
        KillAt(next, PaymentCommand(closing));
        Register({});
        const std::optional<int> voided = Resolve({"--receipt-voided"});
        EXPECT_EQ(voided, std::optional<int>(0)) << job << "\n" << ResolveOutput();
        ++statuses[names[kind]][status_of(voided)];
        for (const std::string& command :
             {SaleCommand(first), SaleCommand(second), SaleCommand(third), PaymentCommand(closing)})
          expected[command] = 2;
        break;
      }
      case kKilledTaken:
      case kKilledVoided:
      case kKilledSettled:
      case kKilledNotTaken: {
        const bool taken = kind != kKilledNotTaken;
        if (taken)
          Register({"--answer-delay", "3000", "--delay-match", SaleCommand(second)});
        else
          Register({"--silent-first", "1000", "--silent-match", SaleCommand(second)},
                   SaleCommand(second));
        KillAt(name, SaleCommand(second));
        Register({});
        // The host's next run of any job is held: no command goes into the open receipt.
        EXPECT_EQ(RunUnattended(name), std::optional<int>(5)) << job << "\n" << Stderr();
        std::vector<std::string> word;
        if (kind == kKilledTaken) word = {"--continue-open-job", "--in-flight-taken"};
        if (kind == kKilledNotTaken) word = {"--continue-open-job", "--in-flight-not-taken"};
        if (kind == kKilledVoided) word = {"--receipt-voided"};
        if (kind == kKilledSettled) word = {"--receipt-settled"};
        const std::optional<int> resolved = Resolve(word);
        EXPECT_EQ(resolved, std::optional<int>(0)) << job << " " << names[kind] << "\n"
                                                   << ResolveOutput();
        status = status_of(resolved);
        if (kind == kKilledSettled) {
          // Never called printed: run again, it says what the ledger holds.
          status = status_of(RunUnattended(name));
          EXPECT_EQ(status, 4) << job << "\n" << Stderr();
          expected[SaleCommand(first)] = expected[SaleCommand(second)] = 1;
          expected[PaymentCommand(total)] = 0;
        } else if (kind == kKilledVoided) {
          expected[SaleCommand(first)] = expected[SaleCommand(second)] = 2;
          expected[PaymentCommand(total)] = 1;
        } else {
          expected[SaleCommand(first)] = expected[SaleCommand(second)] =
              expected[PaymentCommand(total)] = 1;
        }
        break;
      }
      case kUnplugged: {
        // Unplugged once the second command was answered; plugged in again.
        Register({"--vanish-after", "2"});
        status = status_of(RunUnattended(name));
        EXPECT_EQ(status, 4) << job << " kept\n" << Stderr();
        // A command written as the device went may have reached it: the
        // operator reads the register's display (here: its log) when asked.
        const bool reached = CountCommands(Sent(), SaleCommand(second)) > 0;
        Register({});
        std::optional<int> resolved = Resolve({"--continue-open-job"});
        if (resolved == std::optional<int>(1) &&
            ResolveOutput().find("--in-flight-taken") != std::string::npos)
          resolved =
              Resolve({"--continue-open-job", reached ? "--in-flight-taken" : "--in-flight-not-taken"});
        EXPECT_EQ(resolved, std::optional<int>(0)) << job << "\n" << ResolveOutput();
        status = status_of(resolved);
        expected[SaleCommand(first)] = expected[SaleCommand(second)] = expected[PaymentCommand(total)] =
            1;
        break;
      }
      case kKinds:
        break;
    }
    ++statuses[names[kind]][status];
  }
  Count();
  int wrong = 0;
  for (const auto& [command, times] : expected) {
    const int seen = keyed_.count(command) ? keyed_.at(command) : 0;
    if (seen != times) ++wrong;
    EXPECT_EQ(seen, times) << command;
  }
  std::cout << "a day of " << jobs << " jobs at one till, " << expected.size() << " commands, " << wrong
            << " keyed other than expected:\n";
  for (const auto& [kind, counts] : statuses) {
    std::cout << "  " << kind << ":";
    for (const auto& [status, count] : counts) std::cout << " status " << status << " x" << count;
    std::cout << "\n";
  }
}

}  // namespace
}  // namespace ermolux::e2e
