#include "link/tcp_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "link/poll_wait.h"

namespace ermolux {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kEndOfTransmission = 4;
constexpr std::string_view kScheme = "tcp://";

// A converter that vanishes without a word (its power cut, its cable pulled)
// is found by the keep-alive probes and by unacknowledged writes: about half
// a minute of silence on an idle connection, ten seconds for a write.
constexpr int kKeepAliveIdleSeconds = 15;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;
constexpr unsigned kUnacknowledgedLimitMs = 10000;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void SetOption(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

// The error of a socket whose connect or transfer failed (SO_ERROR).
int PendingError(int fd) {
  int err = 0;
  socklen_t size = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) return errno;
  return err;
}

// Connects a new socket to `address` by `deadline`; the socket, or -1 with errno set.
int ConnectBy(const addrinfo& address, Clock::time_point deadline) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address.ai_protocol);
  if (fd < 0) return -1;
  auto fail = [fd](int err) {
    ::close(fd);
    errno = err;
    return -1;
  };
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);  // a command goes out whole, at once
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
  SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnacknowledgedLimitMs));
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
  int revents = WaitForEvents(fd, POLLOUT, deadline);
  if (revents == 0) return fail(ETIMEDOUT);
  if (revents < 0) return fail(errno);
  if (int err = PendingError(fd); err != 0) return fail(err);
  return fd;
}

}  // namespace

bool IsTcpPortName(std::string_view name) { return name.starts_with("tcp:"); }

std::optional<TcpAddress> ParseTcpPortName(std::string_view name) {
  if (!name.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = name.substr(kScheme.size());
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") return std::nullopt;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // an IPv6 address wants brackets
  }
  if (host.empty() || !AllDigits(port) || port.size() > 5) return std::nullopt;
  unsigned long number = std::stoul(std::string(port));
  if (number < 1 || number > 65535) return std::nullopt;
  return TcpAddress{std::string(host), std::to_string(number)};
}

TcpPort::~TcpPort() { Close(); }

bool TcpPort::Open(const std::string& name) {
  Close();
  failure_.clear();
  std::optional<TcpAddress> address = ParseTcpPortName(name);
  if (!address) {
    failure_ = "not a network address of the form tcp://HOST:PORT";
    errno = EINVAL;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found); rc != 0) {
    int err = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
    failure_ = address->host + ": " + (rc == EAI_SYSTEM ? std::strerror(err) : ::gai_strerror(rc));
    errno = err;
    return false;
  }
  const auto deadline = Clock::now() + connect_timeout_;
  int err = ETIMEDOUT;
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    int fd = ConnectBy(*each, deadline);
    if (fd >= 0) {
      fd_ = fd;
      break;
    }
    err = errno;
    if (Clock::now() >= deadline) break;
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) {
    failure_ = std::strerror(err);
    if (err == ETIMEDOUT)
      failure_ += " (no answer within " + std::to_string(connect_timeout_.count()) + " ms)";
    errno = err;
    return false;
  }
  gone_ = false;
  return true;
}

std::string TcpPort::OpenFailure(int err) const {
  return failure_.empty() ? std::strerror(err) : failure_;
}

bool TcpPort::SetLine(speed_t) { return fd_ >= 0; }

std::size_t TcpPort::Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return 0;
  // The send is tried first; the clock and poll() only when the socket's
  // buffer is full, which a command of a few bytes never meets.
  std::optional<Clock::time_point> deadline;
  std::size_t done = 0;
  while (done < size) {
    // Never SIGPIPE: a connection that the peer closed fails with EPIPE.
    ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      NoteConnectionFailure(errno);
      break;
    }
    if (!deadline) deadline = Clock::now() + timeout;
    int revents = WaitForEvents(fd_, POLLOUT, *deadline);
    if (revents > 0 && (revents & (POLLERR | POLLHUP)) != 0) NoteConnectionFailure(PendingError(fd_));
    if (revents <= 0 || (revents & (POLLERR | POLLNVAL | POLLHUP)) != 0) break;
  }
  return done;
}

std::size_t TcpPort::Read(char* data, std::size_t size, const ReadTimeouts& timeouts) {
  auto start = Clock::now();
  auto total_deadline = start + timeouts.total;
  if (fd_ < 0) {
    std::this_thread::sleep_until(total_deadline);
    return 0;
  }
  std::size_t got = 0;
  Clock::time_point last_byte{};
  bool failed = false;
  while (got < size) {
    auto deadline = total_deadline;
    if (got > 0 && last_byte + timeouts.inter_byte_gap < deadline)
      deadline = last_byte + timeouts.inter_byte_gap;
    int revents = WaitForEvents(fd_, POLLIN, deadline);
    if (revents == 0) break;
    if (revents < 0 || (revents & POLLNVAL) != 0) {
      failed = true;
      break;
    }
    // After a reset or the peer's close the read below takes what is left
    // first, then reports the failure or the end.
    ssize_t n = ::recv(fd_, data + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      bool end_of_answer =
          std::memchr(data + got, kEndOfTransmission, static_cast<std::size_t>(n)) != nullptr;
      got += static_cast<std::size_t>(n);
      last_byte = Clock::now();
      if (end_of_answer) break;  // nothing follows it: no need to wait out the gap
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    NoteConnectionFailure(n == 0 ? 0 : errno);
    failed = true;
    break;
  }
  // A dropped connection reads as a silent line, as a serial line that fails.
  if (failed && got == 0) std::this_thread::sleep_until(total_deadline);
  return got;
}

void TcpPort::Close() {
  gone_ = false;
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void TcpPort::NoteConnectionFailure(int err) const {
  // On a connected stream every failure but a lack of memory ends the connection.
  if (err != ENOBUFS && err != ENOMEM) gone_ = true;
}

bool TcpPort::DeviceGone() const {
  if (fd_ < 0) return false;
  if (gone_) return true;
  // Between exchanges: the peer's close or a reset shows without a read.
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLERR | POLLHUP)) != 0) {
    NoteConnectionFailure(PendingError(fd_));
    return gone_;
  }
  char byte = 0;
  ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) {
    NoteConnectionFailure(0);
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    NoteConnectionFailure(errno);
  }
  return gone_;
}

}  // namespace ermolux
