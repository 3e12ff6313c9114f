// What the HTTP intake adds to a job: the built ermolux in print-manager
// mode, headless, on the register simulator (answering at once), prints the
// demo receipt again and again, in turn posted over HTTP (from the POST to
// its answer, which comes after the job's end is recorded and its file
// deleted) and dropped into the job folder by rename (from the rename to the
// file's deletion). Prints the median and the 90th percentile of each and
// the difference of the medians; target: the HTTP path adds under 5 ms.
// Beside them, the cost of one fsync of a file of the receipt's size in the
// job folder, measured in the same run: the intake syncs the job's bytes and
// its journal line before the job may be taken, which a host application
// that drops a file does not.
// Then the same posts again with 200 slow connections open beside them, each
// sending a byte a second (a connection the intake closes is opened again at
// once): the second figure, the posts' median beyond the dropped jobs'
// median; target: under 100 ms.
//
//   http_bench [--runs N] [--smoke]
#include <httplib.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "figures.h"
#include "support/raw_http_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ermolux::e2e::Child;
using ermolux::e2e::ReadFile;
using ermolux::e2e::Simulator;
using ermolux::e2e::WaitFor;
using ermolux::e2e::WriteFile;

// Slow connections opened beside the posts of the second figure.
constexpr int kSlowClients = 200;

using ermolux::bench::Ms;

// Connections that each send a byte a second, kept at `count` open: one the
// intake has closed (its deadline passed) is opened again.
class SlowClients {
 public:
  SlowClients(int port, int count) : port_(port) {
    for (int i = 0; i < count; ++i) clients_.push_back(Open());
    thread_ = std::thread([this] {
      while (!done_) {
        for (Slow& slow : clients_) {
          if (Clock::now() - slow.opened > std::chrono::milliseconds(5500) || !slow.client->Send("a"))
            slow = Open();
        }
        for (int i = 0; i < 10 && !done_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~SlowClients() {
    done_ = true;
    thread_.join();
  }

 private:
  struct Slow {
    std::unique_ptr<ermolux::testing::RawHttpClient> client;
    Clock::time_point opened;
  };
  Slow Open() const {
    Slow slow{std::make_unique<ermolux::testing::RawHttpClient>(port_), Clock::now()};
    slow.client->Send("POST /jobs HTTP/1.1\r\n");
    return slow;
  }

  int port_;
  std::vector<Slow> clients_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void Print(const char* what, const std::vector<double>& samples) {
  std::printf("%-34s median %8.2f ms   p90 %8.2f ms   (%zu jobs)\n", what,
              ermolux::bench::Median(samples), ermolux::bench::Percentile(samples, 0.9), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 40;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) runs = 2;
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
  }
  const fs::path dir = fs::temp_directory_path() / ("ermolux_http_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sim");
  fs::create_directories(dir / "work" / "jobs");
  const fs::path work = dir / "work";
  const std::string receipt = ReadFile(ERMOLUX_DEMO_RECEIPT);
  double rates[5] = {24, 13, 6, 0, 0};
  WriteFile(work / "vats.dat", std::string(reinterpret_cast<const char*>(rates), sizeof rates));
  WriteFile(work / "param.ini", ermolux::e2e::PrintManagerSettings("com1"));

  int status = 1;
  {
    Simulator sim(dir / "sim", {"--link", (dir / "ttyECR").string()});
    Child station({std::string(ERMOLUX_BIN_DIR) + "/ermolux"}, work,
                  {"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + (dir / "ttyECR").string(),
                   "ERMOLUX_HTTP=127.0.0.1:0"},
                  dir / "out.txt", dir / "err.txt");
    const std::string marker = "http intake listening on 127.0.0.1:";
    auto log = [&] { return ReadFile(dir / "err.txt"); };
    if (!WaitFor([&] { return log().find("printing started") != std::string::npos; }, 20s)) {
      std::fprintf(stderr, "the station did not start printing:\n%s", log().c_str());
    } else {
      const int port = std::stoi(log().substr(log().rfind(marker) + marker.size()));
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30s);
      // As browsers and curl do: with Nagle's algorithm on, cpp-httplib's
      // client sends a post's body only once its head is acknowledged, and
      // what it then measures is the kernel's acknowledgement delay.
      client.set_tcp_nodelay(true);
      std::vector<double> posted;
      std::vector<double> dropped;
      const fs::path job = work / "jobs" / "print.1";
      bool lost = false;
      for (int run = 0; run < runs && !lost; ++run) {
        WriteFile(work / "jobs" / ".incoming", receipt);
        const auto drop_start = Clock::now();
        fs::rename(work / "jobs" / ".incoming", job);
        if (!WaitFor([&] { return !fs::exists(job); }, 20s, 100us)) lost = true;
        dropped.push_back(Ms(Clock::now() - drop_start));

        const auto post_start = Clock::now();
        const httplib::Headers headers = {{"Idempotency-Key", "bench-" + std::to_string(run)}};
        auto answer = client.Post("/jobs", headers, receipt, "text/plain");
        if (!answer || answer->status != 200 || answer->body.find("\"printed\"") == std::string::npos)
          lost = true;
        posted.push_back(Ms(Clock::now() - post_start));
      }
      if (lost) {
        std::fprintf(stderr, "a job was lost or did not print:\n%s", log().c_str());
      } else {
        std::printf("The demo receipt (%zu bytes), the simulator answering at once:\n", receipt.size());
        Print("dropped into the job folder", dropped);
        Print("posted over HTTP", posted);
        const std::vector<double> syncs = ermolux::bench::FsyncTimes(work / "jobs", receipt, 20);
        Print("one fsync in the job folder", syncs);
        const double added = ermolux::bench::Median(posted) - ermolux::bench::Median(dropped);
        std::printf("HTTP adds (difference of the medians): %.2f ms (target: under 5 ms)\n", added);
        std::printf("  of which the two syncs: %.2f ms; the rest: %.2f ms\n",
                    2 * ermolux::bench::Median(syncs), added - 2 * ermolux::bench::Median(syncs));

        // The second figure: the same posts beside slow connections.
        std::vector<double> beside_slow;
        {
          SlowClients slow(port, kSlowClients);
          std::this_thread::sleep_for(1500ms);  // every slow connection open and sending
          for (int run = 0; run < runs && !lost; ++run) {
            const auto post_start = Clock::now();
            const httplib::Headers headers = {{"Idempotency-Key", "bench-slow-" + std::to_string(run)}};
            auto answer = client.Post("/jobs", headers, receipt, "text/plain");
            if (!answer || answer->status != 200) lost = true;
            beside_slow.push_back(Ms(Clock::now() - post_start));
          }
        }
        if (lost) {
          std::fprintf(stderr, "a post beside the slow connections was not answered 200:\n%s",
                       log().c_str());
        } else {
          Print("posted beside 200 slow connections", beside_slow);
          std::printf(
              "Beside %d slow connections a post takes the job's own time plus %.2f ms "
              "(difference of the medians; target: under 100 ms)\n",
              kSlowClients, ermolux::bench::Median(beside_slow) - ermolux::bench::Median(dropped));
          status = 0;
        }
      }
    }
    station.Signal(SIGTERM);
    station.Wait(10s);
  }
  fs::remove_all(dir);
  return status;
}
