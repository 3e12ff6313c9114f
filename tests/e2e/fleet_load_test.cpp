// The broker intake under load: 50 stations (the built ermolux, headless,
// each on a register simulator of its own) on one Mosquitto broker, and the
// central side sending 20 jobs to each with ermolux-fleet, one sender per
// station at a time, while a watcher collects every outcome. Every job
// prints once, every sender gets its outcome, the watcher sees each job
// once. Prints how long it took.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "fleet_support.h"
#include "support/test_folder.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kStations = 50;
constexpr int kJobsEach = 20;

// The name serves as the station's folder, its name in mqtt.ini and the prefix of its job ids, so
// the checks below rely on all three matching. Number 7 gives "till-07".
std::string StationName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "till-%02d", number);
  return name;
}

TEST(FleetLoad, FiftyStationsTwentyJobsEachOneBrokerNothingLostNothingTwice) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path dir = ermolux::testing::FreshTestFolder("ermolux_fleet_load");
  {
    ermolux::testing::MosquittoBroker broker(dir / "broker");
    const fs::path receipt = dir / "receipt.txt";
    WriteFile(receipt, kFleetReceipt);
    // The rates go to vats.dat as the raw bytes of five doubles. The explicit length is needed
    // because the zero bytes inside would end a C string early.
    double rates[5] = {23, 13, 6.5, 0, 0};
    const std::string vats(reinterpret_cast<const char*>(rates), sizeof rates);

    // Locals are destroyed in reverse order, so on any exit from this block the stations go before
    // their simulators, and the broker goes last.
    std::vector<std::unique_ptr<Simulator>> simulators;
    std::vector<std::unique_ptr<Child>> stations;
    for (int number = 0; number < kStations; ++number) {
      const fs::path home = dir / StationName(number);
      fs::create_directories(home / "sim");
      fs::create_directories(home / "work" / "jobs");
      WriteFile(home / "work" / "vats.dat", vats);
      WriteFile(home / "work" / "param.ini", PrintManagerSettings("com1"));
      WriteFile(home / "work" / "mqtt.ini",
                "broker = " + broker.url() + "\nstation = " + StationName(number) + "\n");
      // The simulator's link path is the one the station gets as ERMOLUX_COM1, so the simulator
      // has to be up before its station starts.
      simulators.push_back(
          std::make_unique<Simulator>(home / "sim",
                                      std::vector<std::string>{"--link", (home / "tty").string()}));
      ASSERT_FALSE(simulators.back()->path().empty());
      stations.push_back(std::make_unique<Child>(
          std::vector<std::string>{std::string(ERMOLUX_BIN_DIR) + "/ermolux"}, home / "work",
          std::vector<std::string>{"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + (home / "tty").string()},
          home / "station.out", home / "station.err"));
    }
    // Waiting begins after all stations are launched, so their start-ups overlap. The limit of 120
    // s applies to each station in turn, not to the whole fleet.
    for (int number = 0; number < kStations; ++number) {
      const fs::path err = dir / StationName(number) / "station.err";
      ASSERT_TRUE(WaitFor(
          [&] {
            const std::string log = ReadFile(err);
            return log.find("printing started") != std::string::npos &&
                   log.find("mqtt: connected") != std::string::npos;
          },
          120s))
          << StationName(number) << ": " << ReadFile(err);
    }
    const auto ready = std::chrono::steady_clock::now();

    // The watcher must report that it is watching before the first job goes out, or early outcomes
    // could pass unseen. It is asked for 50 * 20 = 1000 outcomes.
    Child watch({ERMOLUX_FLEET, "--broker", broker.url(), "watch", "--count",
                 std::to_string(kStations * kJobsEach), "--wait", "600"},
                dir, {}, dir / "watch.out", dir / "watch.err");
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(dir / "watch.err").find("watching") != std::string::npos; }, 10s));

    // One sender per station, its jobs one after another.
    std::atomic<int> printed{0};
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed.
    std::vector<std::string> failures(kStations);
    std::vector<std::thread> senders;
    for (int number = 0; number < kStations; ++number) {
      // The number is captured by value because the loop goes on changing it. The rest is captured
      // by reference and outlives the threads, which are joined below.
      senders.emplace_back([&, number] {
        const fs::path home = dir / StationName(number);
        for (int job = 1; job <= kJobsEach; ++job) {
          const std::string id = StationName(number) + "-job-" + std::to_string(job);
          // RunFleet returns after the sender has ended, so send.out and send.err in the station's
          // folder can be reused by the next job. The 400 s limit lies above the sender's own 300
          // s wait, letting it report a timeout itself.
          const FleetResult result = RunFleet(home,
                                              {"--broker", broker.url(), "send", StationName(number),
                                               receipt.string(), "--id", id, "--wait", "300"},
                                              "send", 400s);
          // Parsing without exceptions matters here: one escaping the thread would end the whole
          // test program. Unreadable output becomes a discarded value, tested before any field is
          // read.
          const Json report = Json::parse(result.out, nullptr, false);
          if (result.status != 0 || report.is_discarded() || report["outcome"] != "printed" ||
              report["id"] != id) {
            failures[static_cast<std::size_t>(number)] +=
                id + ": status " + std::to_string(result.status) + " " + result.out + result.err + "\n";
          } else {
            ++printed;
          }
        }
      });
    }
    for (std::thread& sender : senders) sender.join();
    const auto sent = std::chrono::steady_clock::now();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(printed, kStations * kJobsEach);

    // The watcher saw each job once, with its station.
    ASSERT_EQ(watch.Wait(60s), 0) << ReadFile(dir / "watch.err");
    std::map<std::string, int> seen;
    for (const std::string& line : Lines(ReadFile(dir / "watch.out"))) {
      const std::size_t blank = line.find(' ');
      const Json report = Json::parse(line.substr(blank + 1), nullptr, false);
      ASSERT_FALSE(report.is_discarded()) << line;
      const std::string id = report["id"];
      // Searching backwards from position 0 tests for a prefix: a line starting "till-07 " needs
      // an id starting "till-07-job-".
      EXPECT_EQ(id.rfind(line.substr(0, blank) + "-job-", 0), 0u) << line;
      EXPECT_EQ(report["outcome"], "printed") << line;
      ++seen[id];
    }
    // Both checks are needed: with 1000 lines, one job reported twice and another missing gives
    // 999 ids, one of them counted 2.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kStations * kJobsEach));
    for (const auto& [id, times] : seen) EXPECT_EQ(times, 1) << id;

    // Each register got each receipt once.
    for (int number = 0; number < kStations; ++number) {
      simulators[static_cast<std::size_t>(number)]->Settle();
      const std::vector<std::string> commands = simulators[static_cast<std::size_t>(number)]->Commands();
      // A receipt holds one of each counted command, so a station's 20 jobs give 20 of each; a
      // reprint would give more, even if its outcome was reported once.
      EXPECT_EQ(CountCommands(commands, "KX100R2"), kJobsEach) << StationName(number);
      EXPECT_EQ(CountCommands(commands, "KX300T1"), kJobsEach) << StationName(number);
    }
    using Seconds = std::chrono::duration<double>;
    std::printf(
        "load: %d stations ready in %.1f s; %d jobs sent, printed and answered in %.1f s (%.1f jobs/s); "
        "%.1f s in all\n",
        kStations, Seconds(ready - started).count(), kStations * kJobsEach,
        Seconds(sent - ready).count(), kStations * kJobsEach / Seconds(sent - ready).count(),
        Seconds(std::chrono::steady_clock::now() - started).count());
    // All stations are signalled before the first wait, so they shut down side by side.
    for (auto& station : stations) station->Signal(SIGTERM);
    for (auto& station : stations) station->Wait(10s);
  }
  // Runs after the block has destroyed the processes using the folder. A failed ASSERT returns
  // earlier, which leaves the logs in place.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ermolux::e2e
