#include "simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace ecrsim {
namespace {

// Bits on the wire for one byte: start, 8 data, stop.
constexpr long kBitsPerByte = 10;

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error("ecrsim: " + what + ": " + std::strerror(errno));
}

void MakeRaw(int fd) {
  termios line{};
  if (::tcgetattr(fd, &line) != 0) return;
  ::cfmakeraw(&line);
  line.c_cflag |= CLOCAL | CREAD;
  ::tcsetattr(fd, TCSANOW, &line);
}

}  // namespace

Simulator::Simulator(SimOptions options)
    : options_(std::move(options)), log_(options_.log_path), responder_(options_) {
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("cannot create a pipe");
  if (OverTcp()) {
    if (!options_.link_path.empty())
      throw std::runtime_error("ecrsim: --link names a terminal; --tcp makes none");
    tcp_port_ = options_.tcp_port;
    Listen();
  } else {
    OpenTerminal();
  }
}

void Simulator::Listen() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) throw SystemError("cannot create a socket");
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(tcp_port_));
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw SystemError("cannot listen on 127.0.0.1:" + std::to_string(tcp_port_));
  if (::listen(listener_, 4) != 0) throw SystemError("cannot listen");
  socklen_t size = sizeof address;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw SystemError("cannot name the socket");
  tcp_port_ = ntohs(address.sin_port);  // the same port when the listener comes back
  std::lock_guard lock(mutex_);
  device_path_ = "tcp://127.0.0.1:" + std::to_string(tcp_port_);
}

void Simulator::Accept() {
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // paced bytes leave one by one
  master_ = fd;
  pending_.clear();
}

void Simulator::EndConnection() {
  ::close(master_);
  master_ = -1;
  pending_.clear();
}

ssize_t Simulator::WriteSome(const char* bytes, std::size_t size) {
  // A client that went away must not end the simulator with SIGPIPE.
  if (OverTcp()) return ::send(master_, bytes, size, MSG_NOSIGNAL);
  return ::write(master_, bytes, size);
}

void Simulator::OpenTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw SystemError("cannot create a pseudo-terminal");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw SystemError("cannot unlock the pseudo-terminal");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw SystemError("cannot name the pseudo-terminal");
  {
    std::lock_guard lock(mutex_);
    device_path_ = name;
  }
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw SystemError("cannot open " + device_path_);
  MakeRaw(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  if (!options_.link_path.empty()) {
    struct stat info {};
    if (::lstat(options_.link_path.c_str(), &info) == 0) {
      if (!S_ISLNK(info.st_mode))
        throw std::runtime_error("ecrsim: " + options_.link_path + " exists and is not a symbolic link");
      ::unlink(options_.link_path.c_str());
    }
    if (::symlink(device_path_.c_str(), options_.link_path.c_str()) != 0)
      throw SystemError("cannot make the link " + options_.link_path);
    made_link_ = true;
    link_target_ = device_path_;
  }
}

void Simulator::RemoveOwnLink() {
  if (!made_link_) return;
  char target[256];
  ssize_t n = ::readlink(options_.link_path.c_str(), target, sizeof target - 1);
  if (n > 0 && link_target_ == std::string(target, static_cast<std::size_t>(n)))
    ::unlink(options_.link_path.c_str());
}

void Simulator::CloseTerminal(bool remove_link) {
  if (OverTcp()) {
    // The answers written go out before the close. Bytes that came after
    // the last command are taken first: closing on unread bytes would reset
    // the connection, and a reset may cost the client the last answer.
    char buffer[512];
    while (::recv(master_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    {
      std::lock_guard lock(mutex_);
      device_path_.clear();
    }
    EndConnection();
    ::close(listener_);
    listener_ = -1;
    closed_ = true;
    closed_at_ = Clock::now();
    return;
  }
  // Let the client read the last answer first: a hang-up flushes what it
  // has not read yet. The bytes reach the terminal's input queue a moment
  // after the write, so wait for them to show there, then to be read.
  auto start = Clock::now();
  bool seen = false;
  for (;;) {
    int unread = 0;
    if (::ioctl(slave_, FIONREAD, &unread) != 0) break;
    if (unread > 0) seen = true;
    auto waited = Clock::now() - start;
    if ((seen && unread == 0) || (!seen && waited > std::chrono::milliseconds(50)) ||
        waited > std::chrono::seconds(1))
      break;
    if (!SleepUntil(Clock::now() + std::chrono::milliseconds(1))) break;
  }
  if (remove_link) RemoveOwnLink();
  {
    std::lock_guard lock(mutex_);
    device_path_.clear();
  }
  ::close(master_);
  ::close(slave_);
  master_ = -1;
  slave_ = -1;
  pending_.clear();
  closed_ = true;
  closed_at_ = Clock::now();
}

Simulator::~Simulator() {
  RemoveOwnLink();
  for (int fd : {master_, slave_, listener_, stop_pipe_[0], stop_pipe_[1]})
    if (fd >= 0) ::close(fd);
}

std::string Simulator::CurrentDevicePath() const {
  std::lock_guard lock(mutex_);
  return device_path_;
}

void Simulator::Stop() {
  char byte = 1;
  ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
  (void)ignored;
}

std::vector<std::string> Simulator::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::string Simulator::ReceiptText() const {
  std::lock_guard lock(mutex_);
  return renderer_.Text();
}

void Simulator::WriteReceipt(bool at_exit) const {
  bool to_stdout = at_exit && (options_.print_receipt || options_.receipt_path == "-");
  bool to_file = !options_.receipt_path.empty() && options_.receipt_path != "-";
  if (!to_stdout && !to_file) return;
  std::string text = ReceiptText();
  if (to_stdout) std::cout << text << std::flush;
  if (to_file) {
    std::ofstream out(options_.receipt_path, std::ios::binary | std::ios::trunc);
    out << text;
  }
}

Simulator::Clock::duration Simulator::ByteTime() const {
  if (options_.baud <= 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / options_.baud));
}

bool Simulator::SleepUntil(Clock::time_point until) {
  for (;;) {
    auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{stop_pipe_[0], POLLIN, 0};
    int rc = ::ppoll(&p, 1, &wait, nullptr);
    if (rc > 0) return false;
    if (rc < 0 && errno != EINTR) return true;
  }
}

bool Simulator::Send(const std::string& bytes, Clock::time_point start) {
  bool paced = options_.baud > 0;
  if (!paced && !SleepUntil(start)) return false;
  auto next = start;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (paced) {
      next += ByteTime();
      if (!SleepUntil(next)) return false;  // the byte has crossed the wire
    }
    std::size_t size = paced ? 1 : bytes.size() - done;
    ssize_t n = WriteSome(bytes.data() + done, size);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return true;  // nobody can read it; drop it
    pollfd p[2] = {{master_, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) > 0 && (p[1].revents & POLLIN) != 0) return false;
  }
  return true;
}

void Simulator::Handle(const std::string& command, Clock::time_point received_at) {
  Reply reply = responder_.Decide(command);
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    if (reply.carried_out) renderer_.Command(command);
  }
  log_.Record(command);
  if (reply.carried_out) WriteReceipt(false);
  ++handled_;
  if (reply.answered) Answer(reply, received_at);
  if (handled_ == options_.close_after || handled_ == options_.vanish_after)
    CloseTerminal(handled_ == options_.vanish_after);
}

void Simulator::Answer(const Reply& reply, Clock::time_point received_at) {
  // The answer's first byte leaves when the command's last one has arrived
  // (and the answer delay has passed); with pacing it is on the wire one byte
  // time later.
  auto start = received_at + (reply.delayed ? options_.answer_delay : Clock::duration::zero());
  for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
    if (i > 0) start = std::max(start, Clock::now()) + options_.piece_pause;
    if (!Send(reply.pieces[i], start)) return;
  }
}

void Simulator::Consume(const char* bytes, std::size_t size, Clock::time_point arrived) {
  for (std::size_t i = 0; i < size && master_ >= 0; ++i) {
    char c = bytes[i];
    if (options_.baud > 0) wire_free_ = std::max(wire_free_, arrived) + ByteTime();
    if (c == '\r') {
      std::string command;
      command.swap(pending_);
      // A bare carriage return (also the one after a command's own CR LF) is no command.
      if (!command.empty()) Handle(command, options_.baud > 0 ? wire_free_ : Clock::now());
    } else if (c == '\n' && pending_.empty()) {
      // the line feed of a CR LF inside a command
    } else {
      pending_ += c;
    }
  }
}

void Simulator::Run() {
  // Wake on time: the default timer slack would add to every paced byte.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  char buffer[4096];
  for (;;) {
    if (OverTcp() ? listener_ < 0 : master_ < 0) {
      // The terminal is closed: it comes back after the pause, or never.
      if (!returned_ && options_.return_after.count() >= 0) {
        if (!SleepUntil(closed_at_ + options_.return_after)) return;
        if (OverTcp()) {
          Listen();
        } else {
          OpenTerminal();
        }
        returned_ = true;
        if (on_new_device_) on_new_device_(device_path_);
        continue;
      }
      pollfd stop{stop_pipe_[0], POLLIN, 0};
      int rc = ::poll(&stop, 1, -1);
      if (rc < 0 && errno == EINTR) continue;
      return;
    }
    if (master_ < 0) {
      // Waiting for a client to connect.
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      int rc = ::poll(p, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (p[1].revents & POLLIN) != 0) return;
      if ((p[0].revents & POLLIN) != 0) Accept();
      continue;
    }
    pollfd p[2] = {{master_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return;
    if ((p[1].revents & POLLIN) != 0) {
      // Commands already written are still logged and rendered (not answered).
      ssize_t n;
      while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
        Consume(buffer, static_cast<std::size_t>(n), Clock::now());
      return;
    }
    if ((p[0].revents & POLLIN) == 0 && OverTcp()) {
      EndConnection();  // reset or hung up: the client is gone
      continue;
    }
    if ((p[0].revents & POLLIN) == 0) {
      // Hang-up without data cannot last while the simulator holds the
      // other side; wait a moment rather than spin.
      if (!SleepUntil(Clock::now() + std::chrono::milliseconds(10))) return;
      continue;
    }
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      Consume(buffer, static_cast<std::size_t>(n), Clock::now());
    } else if (OverTcp() && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
      EndConnection();  // the client closed its port: the next may connect
    }
  }
}

}  // namespace ecrsim
