// The TCP port to a serial-to-Ethernet converter, against a listener on the
// loopback address made by each test: the names it takes, connecting and
// refusal, the read time-outs, the peer's close and reset as the device
// gone, and the link choosing it by its name.
#include "link/tcp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_link.h"
#include "support/scratch_dir.h"

namespace ermolux {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listening socket on the loopback address (IPv4 or IPv6) at a free port.
class Listener {
 public:
  // On any failure the constructor leaves fd_ at -1 instead of throwing, so each test has to check
  // ok() before it uses the port.
  explicit Listener(int family = AF_INET, int backlog = 4) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Room for either family. It is zeroed, so the port stays 0 and bind lets the kernel pick a
    // free one.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      size = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *in;
    }
    // getsockname must come last: it overwrites the address with the port the kernel picked. Once
    // listen has run, the kernel completes connections by itself, which lets a test open its port
    // first and accept afterwards on the same thread.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(fd_);
      // Makes ok() false and keeps the destructor from closing the same descriptor number twice.
      fd_ = -1;
      return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string Name(const std::string& host = "127.0.0.1") const {
    return "tcp://" + host + ":" + std::to_string(port_);
  }
  // The next connection (the client's connect has completed already).
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // May be called again, by a test and then by the destructor. port_ is kept, but new connections
  // to it are refused from here on.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The converter's side of one connection.
class Peer {
 public:
  // Takes over the descriptor from Accept and closes it at the end of the scope.
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. The
    // ASSERT leaves only Send; the calling test runs on, marked as failed.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // What came within `limit` (at least `size` bytes, or all that came).
  std::string Receive(std::size_t size, std::chrono::milliseconds limit = 2s) {
    std::string got;
    const auto end = Clock::now() + limit;
    // Ends at whichever comes first: enough bytes, the limit or the other side's close. The result
    // can be longer than `size`, since each recv takes up to 256 bytes.
    while (got.size() < size && Clock::now() < end) {
      char buffer[256];
      // MSG_DONTWAIT keeps a silent connection from blocking here past the limit.
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        // Zero is the orderly close: no more bytes can come, so the rest of the limit is not
        // waited for.
        break;
      } else {
        // An error is taken as "nothing yet" and tried again after a pause, until the limit.
        std::this_thread::sleep_for(1ms);
      }
    }
    return got;
  }
  // Closes with a reset instead of the orderly close.
  void Reset() {
    // Lingering switched on with zero seconds makes close drop the connection with a reset and
    // discard unsent data.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The gap is the longest pause allowed once bytes have begun to come; the total bounds the wait
// when none come. The order of the two matters, as both have the same type.
ReadTimeouts Timeouts(std::chrono::milliseconds gap = 50ms, std::chrono::milliseconds total = 400ms) {
  return {gap, total};
}

// Makes a single Read call, so the result is one piece as the port delimits it, not everything the
// peer will ever send. An empty string means that the read ended without a byte.
std::string ReadAll(TcpPort& port, const ReadTimeouts& timeouts) {
  char buffer[255];
  std::size_t n = port.Read(buffer, sizeof buffer, timeouts);
  return std::string(buffer, n);
}

// ------------------------------------------------------------------ names

struct NameCase {
  const char* name;
  // nullopt marks a name that must be refused.
  std::optional<TcpAddress> expected;
};

// The brackets are stripped from the host, and the port is rewritten as a plain number, so "00080"
// comes back as "80". The range is 1 to 65535: 0 and 65536 are both refused.
TEST(TcpPortName, TakesHostAndPortAndRefusesTheRest) {
  const NameCase cases[] = {
      {"tcp://192.0.2.7:4001", TcpAddress{"192.0.2.7", "4001"}},
      {"tcp://[::1]:9100", TcpAddress{"::1", "9100"}},
      {"tcp://converter.shop.lan:65535", TcpAddress{"converter.shop.lan", "65535"}},
      {"tcp://host:1", TcpAddress{"host", "1"}},
      {"tcp://host:00080", TcpAddress{"host", "80"}},
      {"tcp://", std::nullopt},
      {"tcp://host", std::nullopt},
      {"tcp://host:", std::nullopt},
      {"tcp://host:0", std::nullopt},
      {"tcp://host:99999", std::nullopt},
      {"tcp://host:65536", std::nullopt},
      {"tcp://host:-1", std::nullopt},
      {"tcp://host:80x", std::nullopt},
      {"tcp://:4001", std::nullopt},
      {"tcp://::1:9100", std::nullopt},  // an IPv6 address wants its brackets
      {"tcp://[::1]9100", std::nullopt},
      {"tcp://[::1", std::nullopt},
      {"tcp:host:4001", std::nullopt},
      {"/dev/ttyS0", std::nullopt},
  };
  for (const NameCase& c : cases) {
    std::optional<TcpAddress> got = ParseTcpPortName(c.name);
    // An ASSERT, because the lines below dereference both optionals and need them to agree.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->host, c.expected->host) << c.name;
    EXPECT_EQ(got->port, c.expected->port) << c.name;
  }
}

TEST(TcpPortOpen, BadNamesFailAtOnceWithInvalidArgument) {
  for (const char* name : {"tcp://", "tcp://host", "tcp://host:0", "tcp://host:99999", "tcp:4001", ""}) {
    TcpPort port;
    // Cleared so that an EINVAL left by the previous name cannot satisfy the check below.
    errno = 0;
    EXPECT_FALSE(port.Open(name)) << name;
    EXPECT_EQ(errno, EINVAL) << name;
    EXPECT_FALSE(port.IsOpen()) << name;
    // For a bad name the message must show the operator the form that is expected.
    EXPECT_NE(port.OpenFailure(EINVAL).find("tcp://HOST:PORT"), std::string::npos) << name;
  }
}

// ------------------------------------------------------------- connecting

TEST(TcpPortOpen, RefusedConnectionFailsWithItsErrno) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  // A port that was listening a moment ago is very likely still unused, so connecting to it is
  // refused at once instead of timing out.
  const std::string name = listener.Name();
  listener.Close();  // nobody listens there now
  TcpPort port;
  errno = 0;
  EXPECT_FALSE(port.Open(name));
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_FALSE(port.IsOpen());
  // The device counts as gone only after a connection existed; a failed open is a different state.
  EXPECT_FALSE(port.DeviceGone());
  EXPECT_EQ(port.OpenFailure(errno), std::strerror(ECONNREFUSED));
}

// A converter that takes no connection (its queue of connections full, so
// the kernel drops the connection request) costs the connect time-out.
TEST(TcpPortOpen, ConverterThatDoesNotAnswerTimesOut) {
  // With a backlog of 0 Linux still queues a connection, so the queue has to be filled before a
  // request goes unanswered.
  Listener listener(AF_INET, 0);
  ASSERT_TRUE(listener.ok());
  // The ports are kept alive here because closing them would give up the connections that fill the
  // queue. Nothing in this test calls Accept.
  std::vector<std::unique_ptr<TcpPort>> filling;
  for (int i = 0; i < 4; ++i) {
    filling.push_back(std::make_unique<TcpPort>(200ms));
    // The first failed open shows that the queue is full. If all four succeed, the last port is
    // open and the test is skipped.
    if (!filling.back()->Open(listener.Name())) break;
  }
  if (filling.back()->IsOpen()) GTEST_SKIP() << "this kernel takes every connection request";
  // A time-out other than the 200 ms of the filling ports, so that the message checked below must
  // name this port's own value.
  TcpPort port(300ms);
  const auto start = Clock::now();
  errno = 0;
  EXPECT_FALSE(port.Open(listener.Name()));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_NE(port.OpenFailure(ETIMEDOUT).find("300 ms"), std::string::npos)
      << port.OpenFailure(ETIMEDOUT);
}

TEST(TcpPortOpen, SocketIsCloseOnExecWithoutDelayAndKeptAlive) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  TcpPort port;
  ASSERT_TRUE(port.Open(listener.Name())) << port.OpenFailure(errno);
  // Without close-on-exec a program started from this process would inherit the socket and hold
  // the connection open.
  EXPECT_NE(::fcntl(port.fd(), F_GETFD) & FD_CLOEXEC, 0);
  int value = 0;
  socklen_t size = sizeof value;
  ASSERT_EQ(::getsockopt(port.fd(), IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
  // No delay means that a short command is sent at once, not held back until earlier data is
  // acknowledged.
  EXPECT_NE(value, 0);
  ASSERT_EQ(::getsockopt(port.fd(), SOL_SOCKET, SO_KEEPALIVE, &value, &size), 0);
  // Keep-alive probes let the kernel notice a peer that vanished without closing an idle
  // connection.
  EXPECT_NE(value, 0);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.fd(), -1);
}

// A host name is looked up (localhost from the hosts file, no query leaves
// the machine); where it gives ::1 before 127.0.0.1, the refused first
// address is passed over for the next.
TEST(TcpPortOpen, HostNameIsLookedUp) {
  // Listens on IPv4 only, so a lookup that gives ::1 first has nobody there to answer.
  Listener listener;
  ASSERT_TRUE(listener.ok());
  TcpPort port;
  ASSERT_TRUE(port.Open(listener.Name("localhost"))) << port.OpenFailure(errno);
  Peer peer(listener.Accept());
  ASSERT_EQ(port.Write("KXCL\r", 5, 100ms), 5u);
  EXPECT_EQ(peer.Receive(5), "KXCL\r");
}

TEST(TcpPortOpen, IPv6AddressInBrackets) {
  Listener listener(AF_INET6);
  // A machine without IPv6 cannot bind ::1; that says nothing about the port, so the test is
  // skipped.
  if (!listener.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  TcpPort port;
  ASSERT_TRUE(port.Open(listener.Name("[::1]"))) << port.OpenFailure(errno);
  Peer peer(listener.Accept());
  peer.Send("\x04");
  EXPECT_EQ(ReadAll(port, Timeouts()), "\x04");
}

// --------------------------------------------------------------- exchange

TEST(TcpPortExchange, SameBytesBothWaysAndTheLineSettingIsIgnored) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  TcpPort port;
  EXPECT_FALSE(port.SetLine(B9600)) << "nothing to set before the connection";
  ASSERT_TRUE(port.Open(listener.Name()));
  Peer peer(listener.Accept());
  EXPECT_TRUE(port.SetLine(B9600));
  EXPECT_TRUE(port.SetLine(B4800));
  const std::string command = "KX120R2\x85\x41\x88\x41\r";  // bytes above 127 go as they are
  ASSERT_EQ(port.Write(command.data(), command.size(), 100ms), command.size());
  // Asking for one byte more than the command makes Receive wait out its 200 ms, so a stray byte
  // from SetLine or Write would show up in the comparison.
  EXPECT_EQ(peer.Receive(command.size() + 1, 200ms), command) << "the line setting sent nothing";
  peer.Send("DE2\x04");
  const auto start = Clock::now();
  EXPECT_EQ(ReadAll(port, Timeouts(200ms, 2s)), "DE2\x04");
  // Had the read waited for the gap after the last byte, it would have taken at least 200 ms.
  EXPECT_LT(Clock::now() - start, 200ms) << "the end byte ends the read without the gap";
  EXPECT_FALSE(port.DeviceGone());
}

// The 20 ms gap must not end the read before the first byte: with nothing received, the full 150
// ms is waited.
TEST(TcpPortExchange, SilentConverterReadsNothingAfterTheTotalTime) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  TcpPort port;
  ASSERT_TRUE(port.Open(listener.Name()));
  Peer peer(listener.Accept());
  const auto start = Clock::now();
  EXPECT_EQ(ReadAll(port, Timeouts(20ms, 150ms)), "");
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_FALSE(port.DeviceGone()) << "silence is not a drop";
}

struct SplitCase {
  const char* label;
  // Set against the 80 ms gap used by the test's reads.
  std::chrono::milliseconds pause;
  std::vector<std::string> reads;  // what each read returns
};

// A pause of 10 ms is below the 80 ms gap, so one read returns all four bytes. A pause of 250 ms
// is above it, so the first read ends with "AB" and the second gets the rest.
TEST(TcpPortExchange, SplitAnswersJoinWithinTheGapAndPartBeyondIt) {
  const SplitCase cases[] = {
      {"within the gap",
       10ms,
       {"AB"
        "C\x04"}},
      {"beyond the gap", 250ms, {"AB", "C\x04"}},
  };
  for (const SplitCase& c : cases) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    TcpPort port;
    ASSERT_TRUE(port.Open(listener.Name()));
    Peer peer(listener.Accept());
    // The peer sends from its own thread because Read blocks this one while the pause runs.
    std::thread converter([&] {
      peer.Send("AB");
      std::this_thread::sleep_for(c.pause);
      peer.Send("C\x04");
    });
    std::vector<std::string> reads;
    while (reads.size() < c.reads.size()) {
      std::string piece = ReadAll(port, Timeouts(80ms, 2s));
      // An empty read means that the rest never came; without the break the loop would go on
      // reading for an answer that is over.
      if (piece.empty()) break;
      reads.push_back(piece);
    }
    // Joined before the end of the loop body, as the thread uses peer and c by reference and a
    // thread destroyed unjoined ends the process.
    converter.join();
    EXPECT_EQ(reads, c.reads) << c.label;
  }
}

// ---------------------------------------------------------- the drop

TEST(TcpPortDrop, PeerClosingMidReadLeavesItsBytesThenTheDeviceIsGone) {
  for (bool reset : {false, true}) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    TcpPort port;
    ASSERT_TRUE(port.Open(listener.Name()));
    Peer peer(listener.Accept());
    std::thread converter([&] {
      peer.Send("DE");
      // Well under the 200 ms gap, so the connection ends while the read is still waiting for more
      // after "DE".
      std::this_thread::sleep_for(30ms);
      if (reset) {
        peer.Reset();
      } else {
        peer.Close();
      }
    });
    std::string got = ReadAll(port, Timeouts(200ms, 2s));
    converter.join();
    if (!reset) {
      EXPECT_EQ(got, "DE");  // a reset may throw away what was not read yet
    }
    EXPECT_TRUE(port.DeviceGone()) << (reset ? "reset" : "close");
    EXPECT_TRUE(port.IsOpen()) << "still open until the link closes it";
    port.Close();
    EXPECT_FALSE(port.DeviceGone()) << "cleared by Close";
  }
}

TEST(TcpPortDrop, PeerClosingBetweenExchangesShowsWithoutARead) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  TcpPort port;
  ASSERT_TRUE(port.Open(listener.Name()));
  Peer peer(listener.Accept());
  peer.Send("X");
  // Gives the byte time to arrive, so that DeviceGone looks at a connection with unread data; it
  // must neither take the byte nor report a drop.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(port.DeviceGone());
  EXPECT_EQ(ReadAll(port, Timeouts(20ms, 500ms)), "X") << "looking took no byte";
  peer.Close();
  // The close reaches this side a little later, so it is polled for, at most 2 s.
  const auto end = Clock::now() + 2s;
  while (!port.DeviceGone() && Clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(port.DeviceGone());
}

TEST(TcpPortDrop, WriteAfterThePeerClosedMakesTheDeviceGoneWithoutSigpipe) {
  // The default action of SIGPIPE ends the process: this test would not
  // finish if a write raised it.
  struct sigaction previous {};
  struct sigaction fatal {};
  // Set explicitly, because a test runner may have SIGPIPE ignored, and this process would inherit
  // that and hide the signal.
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &fatal, &previous), 0);
  Listener listener;
  ASSERT_TRUE(listener.ok());
  TcpPort port;
  ASSERT_TRUE(port.Open(listener.Name()));
  // The temporary Peer closes its end before the first write.
  Peer(listener.Accept()).Close();
  const std::string command = "KXCL\r";
  std::size_t written = command.size();
  // The first write after the close can still succeed: the kernel takes the bytes, and only the
  // peer's reset in reply makes later writes fail. Hence the repeats, up to 100 with a 5 ms pause,
  // until one falls short.
  for (int i = 0; i < 100 && written == command.size(); ++i) {
    written = port.Write(command.data(), command.size(), 50ms);
    std::this_thread::sleep_for(5ms);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_LT(written, command.size()) << "a write failed at last";
  EXPECT_TRUE(port.DeviceGone());
}

// ------------------------------------------------- the link over TCP

LinkTimings Short() {
  LinkTimings timings;
  // Shortens the wait for an answer that does not come; the other timings keep their defaults.
  timings.answer_wait = 300ms;
  return timings;
}

TEST(TcpLink, OpensTheTcpPortForATcpNameAndExchanges) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  testing::ScratchDir dir;
  SerialLink link(Short(), (dir.path() / "delay.inf").string());
  // The trailing blanks must not keep the name from being recognised as a TCP name.
  const PortOpening opening = link.OpenPort(listener.Name() + "  ", "9600");
  ASSERT_EQ(opening.result, 0) << opening.message;
  Peer peer(listener.Accept());
  std::thread converter([&] {
    // The link adds the CR to the command. Had other bytes come, the peer would stay silent and
    // the exchange could not be acknowledged.
    if (peer.Receive(5) == "KXCL\r") peer.Send("\x04");
  });
  const ExchangeOutcome outcome = link.Exchange("KXCL");
  converter.join();
  EXPECT_EQ(outcome.result, ExchangeResult::kAcknowledged);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.shown, ExchangeShown::kNothing);
}

TEST(TcpLink, DropMidCommandIsTheDeviceGoneAndNothingIsShown) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  testing::ScratchDir dir;
  SerialLink link(Short(), (dir.path() / "delay.inf").string());
  const PortOpening opening = link.OpenPort(listener.Name(), "9600");
  ASSERT_EQ(opening.result, 0) << opening.message;
  Peer peer(listener.Accept());
  std::thread converter([&] {
    // Waits for the command first, so the close falls while the link is waiting for its answer and
    // not before the write.
    peer.Receive(5);
    peer.Close();
  });
  const ExchangeOutcome outcome = link.Exchange("KXCL");
  converter.join();
  EXPECT_EQ(outcome.error, kDeviceGone);
  EXPECT_EQ(outcome.result, ExchangeResult::kDeviceLost);
  EXPECT_TRUE(link.DeviceGone());
  EXPECT_EQ(outcome.shown, ExchangeShown::kNothing) << "the caller tells the operator";
}

TEST(TcpLink, ConnectionThatCannotBeMadeTellsThePortsMessage) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  const std::string name = listener.Name();
  listener.Close();
  testing::ScratchDir dir;
  SerialLink link(Short(), (dir.path() / "delay.inf").string());
  // Two ways to fail: a well-formed name that is refused by the network, and a name with port 0
  // that fails before any connection.
  for (const std::string& bad : {name, std::string("tcp://host:0")}) {
    const PortOpening opening = link.OpenPort(bad, "9600");
    EXPECT_EQ(opening.result, -1) << bad;
    EXPECT_EQ(link.State(), SerialLink::PortState::Failed);
    const std::string reason = opening.reason.substr(bad.size() + 2);
    EXPECT_EQ(opening.reason, bad + ": " + reason);
    EXPECT_FALSE(reason.empty()) << bad;
    EXPECT_EQ(opening.message,
              "Πρόβλημα στην Θύρα :" + bad + "\r\rΗ σύνδεση με " + bad + " δεν έγινε: " + reason + ".");
    // Leaves the Failed state behind before the next name is tried on the same link.
    link.ClosePort();
  }
}

}  // namespace
}  // namespace ermolux
