// The headless service in the built program, on the register simulator: a
// register switched on long after the service started is still found, a job
// dropped then is printed, and the service manager hears the station's
// readiness, its state and its watchdog through a socket of the test's own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station_on_simulator.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;

// A service manager's notification socket: each datagram one message. It is
// read all the time, as a service manager reads it: a queue left unread fills
// after a few datagrams and then holds up the program's next notification.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (bound_) reader_ = std::thread([this] { Read(); });
  }
  ~NotifySocket() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  bool bound() const { return bound_; }
  bool Saw(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& message : messages_)
      if (message.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  void Read() {
    char buffer[4096];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      const std::lock_guard<std::mutex> lock(mutex_);
      messages_.emplace_back(buffer, static_cast<std::size_t>(n));
    }
  }

  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::thread reader_;
};

class Service : public StationOnSimulator {
 protected:
  Service() : StationOnSimulator("ermolux_service_e2e") {}
  std::string Stderr() const { return ReadFile(dir_ / "err.txt"); }
};

// The register is switched on 90 s after the service: more than the three
// attempts a window makes. The job dropped at 100 s prints once the search
// finds the register; printing starts by --auto-start although param.ini,
// as a desktop start left it, says "[AutoStar]=no".
TEST_F(Service, ARegisterSwitchedOnLateIsFoundAndTheJobDroppedThenPrints) {
  NotifySocket notify(dir_ / "notify.sock");
  ASSERT_TRUE(notify.bound());
  WriteFile(work() / "param.ini", PrintManagerSettings("com1", false) + "[AutoStar]=no\r\n");
  const auto started = std::chrono::steady_clock::now();
  program_ = std::make_unique<Child>(
      std::vector<std::string>{std::string(ERMOLUX_BIN_DIR) + "/ermolux", "--auto-start"}, work(),
      std::vector<std::string>{"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + link(),
                               "NOTIFY_SOCKET=" + (dir_ / "notify.sock").string(),
                               "WATCHDOG_USEC=4000000"},
      dir_ / "out.txt", dir_ / "err.txt");
  ASSERT_TRUE(WaitFor([&] { return notify.Saw("READY=1"); }, 10s)) << Stderr();
  EXPECT_TRUE(notify.Saw("STATUS=looking for the register on com1")) << Stderr();

  std::this_thread::sleep_until(started + 90s);
  ASSERT_TRUE(program_->Running()) << "the service never gives up: " << Stderr();
  EXPECT_TRUE(notify.Saw("WATCHDOG=1")) << "alive while it searches";
  StartSimulator();
  std::this_thread::sleep_until(started + 100s);
  WriteFile(work() / "jobs" / "print.1", Sale("1.00") + " pay  1\r\n");
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KXT1") == 1; }, 60s)) << Stderr();
  EXPECT_EQ(CountCommands(Sent(), "KX100R2"), 1);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(work() / "jobs" / "print.1"); }, 10s));
  EXPECT_TRUE(notify.Saw("STATUS=printing: waiting for jobs")) << Stderr();
  // One line said the register was not answering, however many attempts.
  const std::string err = Stderr();
  std::size_t said = 0;
  for (std::size_t at = 0; (at = err.find("register not answering", at)) != std::string::npos; ++at)
    ++said;
  EXPECT_LE(said, 1u) << err;
}

}  // namespace
}  // namespace ermolux::e2e
