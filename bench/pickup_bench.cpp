// How fast a job reaches the register: the time from a complete job file
// appearing in the job folder to its first command reaching the register
// simulator, with the fast pickup (folder watch) and with the timer alone.
// Two ways of appearing: renamed into place whole, and written in place and
// then closed. Prints the median and the spread of each; target: median
// under 50 ms with the fast pickup.
//
//   pickup_bench [--runs N] [--smoke]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "link/serial_link.h"
#include "receipt/translator.h"
#include "station/job_presenter.h"
#include "receipt/text_prep.h"
#include "simulator.h"
#include "jobfolder/job_poller.h"
#include "ledger/job_runner.h"
#include "ledger/ledger.h"
#include "desktop/headless_view.h"
#include "station/program_starter.h"
#include "station/station_loop.h"
#include "jobfolder/inotify_watch.h"
#include "station/station_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace ermolux;

// The polling period of the programs.
constexpr auto kPollingPeriod = 1000ms;
// Longest wait for one job before the run counts as lost.
constexpr auto kJobLimit = 10s;

constexpr const char* kJob = " pay  1\r\n pay  2\r\n";

// Watches the simulator from a thread of its own and notes the moment each
// command first shows in its record.
class ArrivalWatch {
 public:
  explicit ArrivalWatch(ecrsim::Simulator& sim) : sim_(sim) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::size_t count = sim_.Commands().size();
        const auto now = Clock::now();
        {
          std::lock_guard lock(mutex_);
          while (arrivals_.size() < count) arrivals_.push_back(now);
        }
        std::this_thread::sleep_for(50us);
      }
    });
  }
  ~ArrivalWatch() {
    stop_ = true;
    thread_.join();
  }
  // From now on, the next command is the one awaited.
  void Arm() { mark_ = sim_.Commands().size(); }
  bool Seen() const {
    std::lock_guard lock(mutex_);
    return arrivals_.size() > mark_;
  }
  Clock::time_point Arrived() const {
    std::lock_guard lock(mutex_);
    return arrivals_.at(mark_);
  }

 private:
  ecrsim::Simulator& sim_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::size_t mark_ = 0;
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
};

// Runs the station's loop until `done` (looked at every millisecond) or `limit`.
StationLoop* g_loop = nullptr;
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    g_loop->RunOnce(1ms);
  }
  return true;
}

using ermolux::bench::Median;
using ermolux::bench::Percentile;

enum class Appearance { Renamed, WrittenInPlace };

// Makes the job appear complete; returns the moment it did.
Clock::time_point MakeJobAppear(Appearance how) {
  if (how == Appearance::Renamed) {
    std::ofstream("jobs/.incoming", std::ios::binary) << kJob;
    fs::rename("jobs/.incoming", "jobs/print.1");
    return Clock::now();
  }
  const int fd = ::open("jobs/print.1", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string job = kJob;
  (void)!::write(fd, job.data(), job.size());
  std::this_thread::sleep_for(20ms);  // the writer still has it open
  ::close(fd);
  return Clock::now();
}

struct Result {
  std::vector<double> ms;
  int lost = 0;
};

Result Measure(JobPoller& poller, Timer& timer1, ArrivalWatch& watch, bool fast_pickup, Appearance how,
               int runs, std::mt19937& random) {
  Result result;
  poller.WatchJobFolder(fast_pickup);
  timer1.SetInterval(kPollingPeriod);
  timer1.Start();
  std::uniform_int_distribution<int> pause_ms(0, static_cast<int>(kPollingPeriod.count()));
  for (int run = 0; run < runs; ++run) {
    // A pause of random length, so that the job appears at any point of
    // the timer's period.
    RunLoopUntil([] { return false; }, std::chrono::milliseconds(pause_ms(random)));
    watch.Arm();
    const Clock::time_point appeared = MakeJobAppear(how);
    const bool sent = RunLoopUntil([&] { return watch.Seen(); }, kJobLimit);
    if (!sent) {
      ++result.lost;
      continue;
    }
    result.ms.push_back(std::chrono::duration<double, std::milli>(watch.Arrived() - appeared).count());
    // The job finishes and its file goes before the next one.
    RunLoopUntil([] { return !fs::exists("jobs/print.1"); }, kJobLimit);
  }
  timer1.Stop();
  poller.WatchJobFolder(false);
  return result;
}

void Print(const char* what, const Result& result) {
  std::printf("%-44s runs %3zu  median %8.2f ms  p10 %8.2f  p90 %8.2f  max %8.2f  lost %d\n", what,
              result.ms.size(), Median(result.ms), Percentile(result.ms, 0.1),
              Percentile(result.ms, 0.9),
              result.ms.empty() ? 0.0 : *std::max_element(result.ms.begin(), result.ms.end()),
              result.lost);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  int timer_runs = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      runs = 3;
      timer_runs = 0;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      timer_runs = std::max(1, runs / 3);
    }
  }
  char pattern[] = "/tmp/ermolux-pickup-XXXXXX";
  const fs::path work = ::mkdtemp(pattern);
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  fs::create_directory("jobs");
  std::ofstream("param.ini", std::ios::binary)
      << "[port] com1\r\n[baud] 9600\r\n[file] print\r\n[multi type] true\r\n"
         "[Defacto_]=no\r\n[location] jobs/\r\n";

  ecrsim::Simulator sim(ecrsim::SimOptions{});
  std::thread serve([&] { sim.Run(); });
  setenv("ERMOLUX_COM1", sim.DevicePath().c_str(), 1);

  int status = 0;
  {
    // The station's polling loop as a headless program runs it: the face
    // without widgets, the station's own loop, the inotify folder watch.
    HeadlessView view;
    StationState state;
    state.Port = "com1";
    state.Baud = "9600";
    StationLoop events;
    g_loop = &events;
    SpawnProgramStarter programs;
    InotifyFolderWatch folder_watch(events);
    JobPoller* running = nullptr;
    std::unique_ptr<Timer> timer1 = events.MakeTimer(kPollingPeriod, [&] {
      HandlerScope scope(state);
      if (scope.entered() && running != nullptr) running->Tick();
    });
    SerialLink link;
    TextPreparer prep;
    JobPresenter presenter(view, state.LastAnswer, {});
    Ledger ledger(Ledger::kFileName);  // in the working folder, as the station's
    JobRunner runner(ledger, link, ".");
    StationHooks hooks{[] {}, [] {}, [] {}, {}, {}};
    PollerPorts ports;
    ports.view = &view;
    ports.window = &view;
    ports.loop = &events;
    ports.folder_watch = &folder_watch;
    ports.programs = &programs;
    ports.timer1 = timer1.get();
    const VatRates rates{};
    JobPoller poller(
        state, ports, link, presenter,
        [&](const JobSettings& settings) -> JobTranslation {
          return [&, settings](std::string_view bytes) {
            return Translate(bytes, settings, rates, Edition::General, prep);
          };
        },
        hooks, PollerOptions{}, [&]() -> JobRunner& { return runner; });
    running = &poller;
    ArrivalWatch watch(sim);
    std::mt19937 random(12345);

    std::printf("pickup: job file appearing -> first command at the simulator (period %lld ms)\n",
                static_cast<long long>(kPollingPeriod.count()));
    const Result renamed = Measure(poller, *timer1, watch, true, Appearance::Renamed, runs, random);
    Print("fast pickup, file renamed into place", renamed);
    const Result in_place =
        Measure(poller, *timer1, watch, true, Appearance::WrittenInPlace, runs, random);
    Print("fast pickup, file written in place, closed", in_place);
    if (timer_runs > 0) {
      Print("timer alone, file renamed into place",
            Measure(poller, *timer1, watch, false, Appearance::Renamed, timer_runs, random));
    }
    const double median = Median(renamed.ms);
    std::printf("target: median under 50 ms with the fast pickup: %s (%.2f ms)\n",
                median < 50.0 && renamed.lost == 0 ? "met" : "NOT met", median);
    if (renamed.lost > 0 || in_place.lost > 0) status = 1;
  }
  sim.Stop();
  serve.join();
  fs::current_path(previous);
  fs::remove_all(work);
  return status;
}
