// What the broker path adds to a job: the built ermolux in print-manager
// mode, headless, on the register simulator (answering at once), dialled
// out to a Mosquitto broker of the benchmark's own on loopback, prints the
// demo receipt again and again, in turn published on the broker by a
// central client that stays connected (from the publication to its outcome
// at that client, which comes after the job's end is recorded and its file
// deleted) and dropped into the job folder by rename (from the rename to the
// file's deletion), each on an idle station. Prints the median and the 99th percentile of each and
// the difference of the medians; target: the broker path adds under 10 ms.
// Beside them, the cost of one fsync in the job folder, measured in the same
// run (the desk syncs the job and its journal line before the delivery is
// acknowledged; a dropped file is not synced), and the whole
// `ermolux-fleet send` command, which also connects and subscribes.
//
//   fleet_bench [--runs N] [--smoke]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "figures.h"
#include "intake/broker_client.h"
#include "intake/rfc3339_time.h"
#include "support/mosquitto_broker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ermolux::e2e::Child;
using ermolux::e2e::ReadFile;
using ermolux::e2e::Simulator;
using ermolux::e2e::WaitFor;
using ermolux::e2e::WriteFile;

// The pause before each job, long enough for the station to finish its tick.
constexpr auto kIdle = 100ms;

using ermolux::bench::Ms;

void Print(const char* what, const std::vector<double>& samples) {
  std::printf("%-36s median %8.2f ms   p99 %8.2f ms   (%zu jobs)\n", what,
              ermolux::bench::Median(samples), ermolux::bench::Percentile(samples, 0.99),
              samples.size());
}

// The central system's side: one connection, every outcome of the station.
class Central {
 public:
  explicit Central(const ermolux::BrokerSettings& broker) {
    ermolux::BrokerClient::Options options;
    options.client_id = "fleet-bench-central";
    ermolux::BrokerClient::Handlers handlers;
    handlers.connected = [this](bool) {
      subscription_ = client_->Subscribe("ermolux/bench/outcomes/+", 1);
    };
    handlers.subscribed = [this](int id, bool granted) {
      std::lock_guard lock(mutex_);
      ready_ = id == subscription_ && granted;
      changed_.notify_all();
    };
    handlers.message = [this](const ermolux::BrokerMessage& message) {
      std::lock_guard lock(mutex_);
      if (message.payload.find("\"printed\"") != std::string::npos)
        answered_.insert(message.topic.substr(message.topic.rfind('/') + 1));
      changed_.notify_all();
    };
    client_ = std::make_unique<ermolux::BrokerClient>(broker, "", options, handlers);
    std::string problem;
    client_->Start(problem);
  }
  ~Central() { client_->Stop(); }

  bool WaitReady() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return ready_; });
  }
  // Publishes the job and waits for its outcome; false when none came.
  bool Send(const std::string& id, const std::string& body) {
    ermolux::BrokerPublication job;
    job.topic = "ermolux/bench/jobs/" + id;
    job.payload = body;
    job.user_properties = {{"created", ermolux::FormatRfc3339(std::chrono::system_clock::now())}};
    client_->Publish(job);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return answered_.count(id) != 0; });
  }

 private:
  std::unique_ptr<ermolux::BrokerClient> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int subscription_ = 0;
  bool ready_ = false;
  std::set<std::string> answered_;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  int commands = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) runs = commands = 2;
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
  }
  const fs::path dir = fs::temp_directory_path() / ("ermolux_fleet_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sim");
  fs::create_directories(dir / "work" / "jobs");
  const fs::path work = dir / "work";
  const std::string receipt = ReadFile(ERMOLUX_DEMO_RECEIPT);
  WriteFile(dir / "receipt.txt", receipt);
  double rates[5] = {24, 13, 6, 0, 0};
  WriteFile(work / "vats.dat", std::string(reinterpret_cast<const char*>(rates), sizeof rates));
  WriteFile(work / "param.ini", ermolux::e2e::PrintManagerSettings("com1"));

  int status = 1;
  {
    ermolux::testing::MosquittoBroker broker(dir / "broker");
    WriteFile(work / "mqtt.ini", "broker = " + broker.url() + "\nstation = bench\n");
    Simulator sim(dir / "sim", {"--link", (dir / "ttyECR").string()});
    Child station({std::string(ERMOLUX_BIN_DIR) + "/ermolux"}, work,
                  {"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + (dir / "ttyECR").string()}, dir / "out.txt",
                  dir / "err.txt");
    auto log = [&] { return ReadFile(dir / "err.txt"); };
    ermolux::BrokerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    Central central(settings);
    if (!WaitFor(
            [&] {
              return log().find("printing started") != std::string::npos &&
                     log().find("mqtt: connected") != std::string::npos;
            },
            20s) ||
        !central.WaitReady()) {
      std::fprintf(stderr, "the station did not start printing on the broker:\n%s", log().c_str());
    } else {
      std::vector<double> published;
      std::vector<double> dropped;
      const fs::path job = work / "jobs" / "print.1";
      bool lost = false;
      for (int run = 0; run < runs && !lost; ++run) {
        // Each job starts on an idle station: the file's deletion comes
        // before the end of the station's tick (the port closed, the
        // window's texts), the outcome after it.
        std::this_thread::sleep_for(kIdle);
        WriteFile(work / "jobs" / ".incoming", receipt);
        const auto drop_start = Clock::now();
        fs::rename(work / "jobs" / ".incoming", job);
        if (!WaitFor([&] { return !fs::exists(job); }, 20s, 100us)) lost = true;
        dropped.push_back(Ms(Clock::now() - drop_start));

        std::this_thread::sleep_for(kIdle);
        const auto publish_start = Clock::now();
        if (!central.Send("bench-" + std::to_string(run), receipt)) lost = true;
        published.push_back(Ms(Clock::now() - publish_start));
      }
      std::vector<double> commanded;
      for (int run = 0; run < commands && !lost; ++run) {
        const auto start = Clock::now();
        Child fleet({ERMOLUX_FLEET, "--broker", broker.url(), "send", "bench",
                     (dir / "receipt.txt").string(), "--id", "bench-command-" + std::to_string(run)},
                    dir, {}, dir / "fleet.out", dir / "fleet.err");
        if (fleet.Wait(30s).value_or(-1) != 0) lost = true;
        commanded.push_back(Ms(Clock::now() - start));
      }
      if (lost) {
        std::fprintf(stderr, "a job was lost or did not print:\n%s%s", log().c_str(),
                     ReadFile(dir / "fleet.err").c_str());
      } else {
        std::printf(
            "The demo receipt (%zu bytes), the simulator answering at once, the broker on loopback:\n",
            receipt.size());
        Print("dropped into the job folder", dropped);
        Print("published on the broker", published);
        const std::vector<double> syncs = ermolux::bench::FsyncTimes(work / "jobs", receipt, 20);
        Print("one fsync in the job folder", syncs);
        Print("ermolux-fleet send, whole command", commanded);
        const double added = ermolux::bench::Median(published) - ermolux::bench::Median(dropped);
        const double added_p99 =
            ermolux::bench::Percentile(published, 0.99) - ermolux::bench::Percentile(dropped, 0.99);
        std::printf(
            "The broker adds (difference of the medians): %.2f ms (target: under 10 ms); "
            "of the 99th percentiles: %.2f ms\n",
            added, added_p99);
        std::printf("  of which the desk's two syncs: %.2f ms; the rest: %.2f ms\n",
                    2 * ermolux::bench::Median(syncs), added - 2 * ermolux::bench::Median(syncs));
        status = 0;
      }
    }
    station.Signal(SIGTERM);
    station.Wait(10s);
  }
  fs::remove_all(dir);
  return status;
}
