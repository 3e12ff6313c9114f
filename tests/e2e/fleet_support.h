// The broker intake end to end: a station (the built ermolux, headless, in
// print-manager mode on the register simulator) that dials out to a
// Mosquitto broker of the test's own, and ermolux-fleet as the central side.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station_on_simulator.h"
#include "support/mosquitto_broker.h"

namespace ermolux::e2e {

// Two sales and a cash payment: "KX100R2...", "KX200R2...", "KX300T1".
inline const std::string kFleetReceipt = Sale("1.00") + Sale("2.00") + " to    1       3.00\r\n";

struct FleetResult {
  int status = -1;
  std::string out;
  std::string err;
};

// ermolux-fleet run to its end (or killed after `limit`).
inline FleetResult RunFleet(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const std::string& name = "fleet", std::chrono::milliseconds limit = 120s) {
  std::vector<std::string> argv = {ERMOLUX_FLEET};
  argv.insert(argv.end(), args.begin(), args.end());
  Child fleet(argv, dir, {}, dir / (name + ".out"), dir / (name + ".err"));
  FleetResult result;
  result.status = fleet.Wait(limit).value_or(-1);
  result.out = ReadFile(dir / (name + ".out"));
  result.err = ReadFile(dir / (name + ".err"));
  return result;
}

class FleetRun : public StationOnSimulator {
 protected:
  FleetRun() : StationOnSimulator("ermolux_fleet_e2e") {}

  void TearDown() override {
    program_.reset();
    broker_.reset();
    StationOnSimulator::TearDown();
  }

  void StartBroker(ermolux::testing::BrokerSetup setup = {}) {
    broker_ = std::make_unique<ermolux::testing::MosquittoBroker>(dir_ / "broker", setup);
  }

  // mqtt.ini for station "till-1" on the test's broker (or `broker_url`),
  // with `extra` lines.
  void WriteMqttSettings(const std::string& extra = "", const std::string& broker_url = "") {
    WriteFile(work() / "mqtt.ini", "broker = " + (broker_url.empty() ? broker_->url() : broker_url) +
                                       "\nstation = till-1\n" + extra);
  }

  // The station in print-manager mode; waits until it prints (or holds a
  // receipt open at the register, when it sends nothing until the operator
  // resolves it) and, when `connected`, until it is connected to the broker.
  void StartStation(bool connected = true) {
    WriteFile(work() / "param.ini", PrintManagerSettings("com1"));
    err_ = dir_ / ("station" + std::to_string(++starts_) + ".err");
    program_ =
        std::make_unique<Child>(std::vector<std::string>{std::string(ERMOLUX_BIN_DIR) + "/ermolux"},
                                work(),
                                std::vector<std::string>{"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + link()},
                                dir_ / "station.out", err_);
    ASSERT_TRUE(WaitFor([&] { return ReadyOrHoldingAReceipt(Stderr(), "printing started"); }, 20s))
        << Stderr();
    if (connected) {
      ASSERT_TRUE(WaitFor([&] { return Stderr().find("mqtt: connected") != std::string::npos; }, 20s))
          << Stderr();
    }
  }
  // The standard error of the latest start.
  std::string Stderr() const { return ReadFile(err_); }

  // The options that reach the test's broker as the central system.
  std::vector<std::string> Central() const { return {"--broker", broker_->url()}; }
  FleetResult Fleet(std::vector<std::string> args, const std::string& name = "fleet",
                    std::chrono::milliseconds limit = 120s) {
    std::vector<std::string> all = Central();
    all.insert(all.end(), args.begin(), args.end());
    return RunFleet(dir_, all, name, limit);
  }
  // A print file in the test's folder.
  std::string Job(const std::string& name, const std::string& bytes = kFleetReceipt) {
    WriteFile(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  int Sent(const std::string& prefix) const { return CountCommands(StationOnSimulator::Sent(), prefix); }
  // The station's state as `ermolux-fleet status` lists it.
  std::string StateInList(const std::string& station = "till-1") {
    const FleetResult list = Fleet({"status"}, "status");
    for (const std::string& line : Lines(list.out))
      if (line.rfind(station + " ", 0) == 0) return line.substr(station.size() + 1);
    return "";
  }

  std::unique_ptr<ermolux::testing::MosquittoBroker> broker_;
  std::filesystem::path err_;
  int starts_ = 0;
};

// A TCP relay on loopback between a station and the broker, which can stop
// passing on what the station sends (its acknowledgements among it) while
// still passing on what the broker sends it.
class Relay {
 public:
  explicit Relay(int target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("relay: cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    CloseAll();
    ::close(listener_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // While held, the station's bytes are read and dropped.
  void Hold(bool hold) { hold_ = hold; }
  // Ends every connection (the broker sees its client gone).
  void CutAll() {
    std::lock_guard lock(mutex_);
    CloseAll();
  }

 private:
  struct Pair {
    int station;
    int broker;
  };
  void CloseAll() {
    for (const Pair& pair : pairs_) {
      ::close(pair.station);
      ::close(pair.broker);
    }
    pairs_.clear();
  }
  void Run() {
    char buffer[16384];
    while (!stop_) {
      std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (const Pair& pair : pairs_) {
          fds.push_back({pair.station, POLLIN, 0});
          fds.push_back({pair.broker, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      std::lock_guard lock(mutex_);
      if (fds[0].revents & POLLIN) {
        const int station = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int broker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(target_port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (station >= 0 &&
            ::connect(broker, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          pairs_.push_back({station, broker});
        } else {
          if (station >= 0) ::close(station);
          ::close(broker);
        }
        continue;  // the list changed: poll again
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const std::size_t index = (i - 1) / 2;
        if (index >= pairs_.size()) break;
        const bool from_station = (i - 1) % 2 == 0;
        const Pair pair = pairs_[index];
        const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
        if (count <= 0) {
          ::close(pair.station);
          ::close(pair.broker);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(index));
          break;
        }
        if (from_station && hold_) continue;
        const int to = from_station ? pair.broker : pair.station;
        for (ssize_t done = 0; done < count;) {
          const ssize_t written = ::write(to, buffer + done, static_cast<std::size_t>(count - done));
          if (written <= 0) break;
          done += written;
        }
      }
    }
  }

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_{false};
  std::mutex mutex_;
  std::vector<Pair> pairs_;
  std::thread thread_;
};

}  // namespace ermolux::e2e
