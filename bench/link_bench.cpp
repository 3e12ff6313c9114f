// Figures of the device link on a pseudo-terminal with the register simulator:
//  1. commands answered at once: median time per command and the bridge's own
//     share of it (CPU time of the sending thread);
//  2. the simulator pacing bytes at 9600 baud: the time of a run of typical
//     receipt commands over the time the bytes need on the wire, both ways.
//  3. the same with the installer's trace on, beside it off;
//  4. the paced receipt again through the job ledger: the ratio with the
//     ledger on, and the ledger's own cost per command.
// "--smoke" runs a few commands only (for the test run).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "link/serial_link.h"
#include "ledger/ledger.h"
#include "quiet_view.h"
#include "station/presented_link.h"
#include "support/scratch_dir.h"
#include "simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

using ermolux::bench::Median;
using ermolux::bench::Percentile;

// Typical receipt commands: quantities, sale lines with Greek descriptions in
// the register's codes, a comment, a subtotal and a payment.
std::vector<std::string> ReceiptCommands(int count) {
  const std::vector<std::string> pattern = {
      "KX2* ",
      "KX120R2\x85\x41\x88\x41 \x8B\x50\x45\x66\x4B\x4F                ",  // ΓΑΛΑ ΦΡΕΣΚΟ
      "KX350R1\x8A\x4F\x8E\x4F\x8D\x4F\x89 \x4B\x8A\x54\x48\x66\x49\x4F\x66   ",  // 24 columns
      "KX0. ",
      "KX750* ",
      "KX899R2\x54\x59\x50\x49 \x8B\x45\x54\x41                ",
      "KXCO \x45\x59\x58\x41\x50\x49\x66\x54\x4F\x59\x4D\x45",
      "KXST",
      "KX1919T1",
  };
  std::vector<std::string> commands;
  for (int i = 0; i < count; ++i)
    commands.push_back(pattern[static_cast<std::size_t>(i) % pattern.size()]);
  return commands;
}

// Measures the time the link itself takes, so that what the ledger adds
// around it can be told apart.
class TimedSender : public ermolux::CommandSender {
 public:
  explicit TimedSender(ermolux::CommandSender& inner) : inner_(inner) {}
  void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) override {
    auto t0 = Clock::now();
    inner_.SendCommand(command, answer, silent);
    inner_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  std::int16_t LastError() const override { return inner_.LastError(); }
  double inner_ms = 0;

 private:
  ermolux::CommandSender& inner_;
};

// Each command through the job ledger as the job runner records it: one
// write a command, "sending N" carrying the acknowledgement of command N-1.
class LedgerSending : public ermolux::CommandSender {
 public:
  LedgerSending(ermolux::CommandSender& inner, ermolux::Ledger& ledger, std::string key)
      : inner_(inner), ledger_(ledger), key_(std::move(key)) {}
  void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) override {
    ++number_;
    ledger_.Sending(key_, number_, acknowledged_);
    inner_.SendCommand(command, answer, silent);
    acknowledged_ = inner_.LastError() == 0 ? number_ : 0;
  }
  std::int16_t LastError() const override { return inner_.LastError(); }
  int acknowledged() const { return acknowledged_; }

 private:
  ermolux::CommandSender& inner_;
  ermolux::Ledger& ledger_;
  std::string key_;
  int number_ = 0;
  int acknowledged_ = 0;
};

struct Extras {
  bool trace = false;   // the installer's trace into a scratch file
  bool ledger = false;  // every command through the job ledger
};

struct Run {
  std::vector<double> wall_ms;
  double ledger_ms_per_command = 0;
  std::vector<double> cpu_ms;
  double total_ms = 0;
  int failures = 0;
  int boxes = 0;
};

Run Send(ecrsim::SimOptions options, const std::vector<std::string>& commands, const std::string& baud,
         Extras extras = {}) {
  ecrsim::Simulator simulator(std::move(options));
  std::thread serving([&] { simulator.Run(); });
  ermolux::bench::QuietView view;
  // The pause file is looked for after every command, as in the programs; there is none.
  const ermolux::testing::ScratchDir scratch("ermolux-link-bench");
  ermolux::SerialLink link(ermolux::LinkTimings{}, scratch.File("delay.inf"));
  if (extras.trace) link.SetTrace(std::make_unique<ermolux::ExchangeTrace>(scratch.File("trace.txt")));
  // Commands go as the programs send them: each outcome shown unless silent.
  ermolux::PresentedLink presented(link, view);
  TimedSender timed(presented);
  std::optional<ermolux::Ledger> ledger;
  std::optional<LedgerSending> through_ledger;
  ermolux::CommandSender* sender = &presented;
  std::string key;
  if (extras.ledger) {
    ledger.emplace(scratch.File(ermolux::Ledger::kFileName));
    ermolux::JobIdentity identity;
    identity.path = scratch.File("job.prn");
    identity.sha256 = ermolux::Sha256Hex("bench job");
    key = identity.Key();
    ledger->Started(identity, static_cast<int>(commands.size()));
    through_ledger.emplace(timed, *ledger, key);
    sender = &*through_ledger;
  }
  std::string answer;
  Run run;
  if (!link.OpenPort(simulator.DevicePath(), baud).ok()) {
    run.failures = static_cast<int>(commands.size());
  } else {
    auto start = Clock::now();
    for (const auto& command : commands) {
      auto t0 = Clock::now();
      double c0 = ThreadCpuMs();
      sender->SendCommand(command, answer, 0);
      run.cpu_ms.push_back(ThreadCpuMs() - c0);
      run.wall_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (presented.LastError() != 0) ++run.failures;
    }
    if (ledger) ledger->Completed(key, false, through_ledger->acknowledged());
    run.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (extras.ledger) {
      double sent_ms = 0;
      for (double ms : run.wall_ms) sent_ms += ms;
      run.ledger_ms_per_command = (sent_ms - timed.inner_ms) / static_cast<double>(commands.size());
    }
    link.ClosePort();
  }
  run.boxes = view.boxes;
  simulator.Stop();
  serving.join();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  int immediate_count = smoke ? 50 : 1000;
  int paced_count = smoke ? 18 : 300;
  constexpr long kBaud = 9600;
  constexpr double kBitsPerByte = 10;

  // 1. Answers at once.
  std::vector<std::string> commands = ReceiptCommands(immediate_count);
  Run fast = Send({}, commands, "9600");
  double median = Median(fast.wall_ms);
  double own = Median(fast.cpu_ms);
  std::printf("link: %d commands answered at once on a pty\n", immediate_count);
  std::printf("  median per command       %8.3f ms (p95 %.3f ms, target < 1 ms)\n", median,
              Percentile(fast.wall_ms, 0.95));
  std::printf("  bridge's own share (CPU) %8.3f ms per command (%.0f%% of the median)\n", own,
              median > 0 ? 100.0 * own / median : 0.0);

  // 2. Bytes paced at 9600 baud.
  ecrsim::SimOptions paced;
  paced.baud = kBaud;
  std::vector<std::string> receipt = ReceiptCommands(paced_count);
  Run slow = Send(paced, receipt, "9600");
  double wire_bytes = 0;
  for (const auto& command : receipt)
    wire_bytes += static_cast<double>(command.size()) + 1 + 1;  // CR, EOT
  double wire_ms = wire_bytes * kBitsPerByte * 1000.0 / kBaud;
  double ratio = wire_ms > 0 ? slow.total_ms / wire_ms : 0;
  std::vector<double> excess;
  for (std::size_t i = 0; i < receipt.size() && i < slow.wall_ms.size(); ++i)
    excess.push_back(slow.wall_ms[i] -
                     (static_cast<double>(receipt[i].size()) + 2) * kBitsPerByte * 1000.0 / kBaud);
  std::printf("link: %d receipt commands, simulator pacing at %ld baud\n", paced_count, kBaud);
  std::printf("  total %.1f ms, wire time both ways %.1f ms, ratio %.3f (target <= 1.05)\n",
              slow.total_ms, wire_ms, ratio);
  std::printf("  beyond the wire time per command: median %.3f ms, p95 %.3f ms\n", Median(excess),
              Percentile(excess, 0.95));

  // 3. The trace: off costs nothing but a test of a null pointer.
  Extras traced;
  traced.trace = true;
  Run with_trace = Send({}, commands, "9600", traced);
  double median_traced = Median(with_trace.wall_ms);
  std::printf("link: the installer's trace, %d commands answered at once\n", immediate_count);
  std::printf("  median per command: trace off %.3f ms, trace on %.3f ms\n", median, median_traced);

  // 4. The paced receipt through the job ledger.
  Extras journaled;
  journaled.ledger = true;
  Run ledgered = Send(paced, receipt, "9600", journaled);
  double ledger_ratio = wire_ms > 0 ? ledgered.total_ms / wire_ms : 0;
  std::printf("link: the same %d receipt commands through the job ledger\n", paced_count);
  std::printf("  total %.1f ms, ratio %.3f to the wire time (target <= 1.05)\n", ledgered.total_ms,
              ledger_ratio);
  std::printf("  the ledger's own cost per command %.4f ms (target < 0.1 ms)\n",
              ledgered.ledger_ms_per_command);

  int failures = fast.failures + slow.failures + with_trace.failures + ledgered.failures;
  int boxes = fast.boxes + slow.boxes + with_trace.boxes + ledgered.boxes;
  if (failures != 0 || boxes != 0) {
    std::printf("link: %d commands failed, %d message boxes\n", failures, boxes);
    return 1;
  }
  return 0;
}
