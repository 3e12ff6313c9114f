// The running station's control socket: the command line's requests reach
// the station's loop and its answer comes back; a malformed request or no
// station at all is said so.
#include "station/control_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "station/station_loop.h"
#include "support/scratch_dir.h"

namespace ermolux::testing {
namespace {

struct LineCase {
  const char* text;
  std::optional<ControlRequest> request;  // nothing: not a request
  std::optional<bool> in_flight_taken;
};

const LineCase kLines[] = {
    {"continue", ControlRequest::kContinueOpenJob, std::nullopt},
    {"continue taken", ControlRequest::kContinueOpenJob, true},
    {"continue not-taken", ControlRequest::kContinueOpenJob, false},
    {"settled", ControlRequest::kReceiptSettled, std::nullopt},
    {"continue maybe", std::nullopt, std::nullopt},
    {"print job.prn", std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt},
};

TEST(ControlLines, ReadBackAsWritten) {
  for (const LineCase& row : kLines) {
    SCOPED_TRACE(row.text);
    const std::optional<ControlLine> line = ParseControlLine(row.text);
    ASSERT_EQ(line.has_value(), row.request.has_value());
    if (!line) continue;
    EXPECT_EQ(line->request, *row.request);
    EXPECT_EQ(line->options.in_flight_taken, row.in_flight_taken);
    EXPECT_EQ(FormatControlLine(*line), row.text);
  }
}

// A station's loop on a thread of its own, with the socket in a scratch folder.
class RunningStation : public ::testing::Test {
 protected:
  void Start(std::function<ControlResult(const ControlLine&)> answer) {
    socket_ = std::make_unique<ControlSocket>(loop_, path(), [this, answer](const ControlLine& line) {
      std::lock_guard<std::mutex> hold(seen_mutex_);
      seen_ = FormatControlLine(line);
      return answer(line);
    });
    thread_ = std::thread([this] { loop_.Run(); });
  }
  void TearDown() override {
    loop_.Quit();
    if (thread_.joinable()) thread_.join();
    socket_.reset();
  }
  std::string path() const { return dir_.File(kControlSocketFile); }
  std::string seen() {
    std::lock_guard<std::mutex> hold(seen_mutex_);
    return seen_;
  }

  ScratchDir dir_;
  StationLoop loop_;
  std::unique_ptr<ControlSocket> socket_;
  std::thread thread_;
  std::mutex seen_mutex_;
  std::string seen_;
};

TEST_F(RunningStation, AnswersWhatTheStationDid) {
  Start([](const ControlLine& line) {
    return line.request == ControlRequest::kReceiptSettled ? ControlResult{true, ""}
                                                           : ControlResult{false, "no receipt is open"};
  });
  const std::optional<ControlResult> settled =
      AskRunningStation(path(), {ControlRequest::kReceiptSettled, {}});
  ASSERT_TRUE(settled.has_value());
  EXPECT_TRUE(settled->done);
  EXPECT_EQ(seen(), "settled");

  const std::optional<ControlResult> go_on =
      AskRunningStation(path(), {ControlRequest::kContinueOpenJob, ControlOptions{false}});
  ASSERT_TRUE(go_on.has_value());
  EXPECT_FALSE(go_on->done);
  EXPECT_EQ(go_on->detail, "no receipt is open");
  EXPECT_EQ(seen(), "continue not-taken");
}

TEST_F(RunningStation, RefusesWhatIsNoRequestWithoutAskingTheStation) {
  std::atomic<bool> asked{false};
  Start([&](const ControlLine&) {
    asked = true;
    return ControlResult{true, ""};
  });
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "print ../../etc/passwd\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char answer[128] = {};
  const ssize_t n = ::read(fd, answer, sizeof answer - 1);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(answer).starts_with("refused ")) << answer;
  EXPECT_FALSE(asked);
}

// A connection to the socket that the test holds open.
int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Idle clients that send nothing, and a slow one that sends a byte now and
// then, are served beside the station's loop: a request made meanwhile is
// answered while each of them is still waiting for its own answer (the
// loop never waits on a client), and a client beyond the cap is refused
// at once instead of queueing.
TEST_F(RunningStation, IdleAndSlowClientsHoldNothingUp) {
  Start([](const ControlLine&) { return ControlResult{true, ""}; });
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(Connect(path()));
  const int slow = Connect(path());
  ASSERT_GE(slow, 0);
  ASSERT_EQ(::write(slow, "s", 1), 1);
  for (const int fd : idle) ASSERT_GE(fd, 0);

  const std::optional<ControlResult> settled =
      AskRunningStation(path(), {ControlRequest::kReceiptSettled, {}});
  ASSERT_TRUE(settled.has_value());
  EXPECT_TRUE(settled->done) << settled->detail;
  // Not one of them has been answered (or let go) yet: the request above
  // did not wait for them.
  for (const int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0)
        << "an idle client was answered before the request that came after it";
  }
  pollfd p{slow, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);

  // Six idle, one slow: one more fills the eight; the next is refused busy.
  const int eighth = Connect(path());
  const int ninth = Connect(path());
  ASSERT_GE(ninth, 0);
  char answer[128] = {};
  const ssize_t n = ::read(ninth, answer, sizeof answer - 1);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(answer).starts_with("refused busy")) << answer;
  for (const int fd : idle) ::close(fd);
  for (const int fd : {slow, eighth, ninth}) ::close(fd);
}

TEST(NoStation, IsNoAnswer) {
  ScratchDir dir;
  EXPECT_FALSE(AskRunningStation(dir.File(kControlSocketFile), {ControlRequest::kReceiptSettled, {}})
                   .has_value());
}

}  // namespace
}  // namespace ermolux::testing
