// A client's raw TCP connection to an HTTP server on loopback, for tests
// that send what no well-behaved client would (bytes one at a time, heads
// that never end, bodies past every limit) and read the answer as it comes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace ermolux::testing {

class RawHttpClient {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RawHttpClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawHttpClient() { ::close(fd_); }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends every byte (blocking); false when the connection failed first.
  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // What arrives within `limit`, up to an answer whole by its length or the
  // connection's end; `closed` tells the end.
  std::string Receive(std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string got;
    const auto end = Clock::now() + limit;
    if (closed != nullptr) *closed = false;
    while (Clock::now() < end && !Whole(got)) {
      pollfd p{fd_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (closed != nullptr) *closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // True once the server has closed its side, within `limit`.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    bool closed = false;
    const auto end = Clock::now() + limit;
    while (!closed && Clock::now() < end) Receive(std::chrono::milliseconds(50), &closed);
    return closed;
  }

 private:
  static bool Whole(const std::string& got) {
    const std::size_t head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const std::size_t at = got.find("Content-Length: ");
    if (at == std::string::npos || at > head_end) return true;
    return got.size() >= head_end + 4 + std::stoul(got.substr(at + 16));
  }

  int fd_;
  bool connected_ = false;
};

// The status of a raw answer (0 when it is none) and its body.
inline int StatusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}
inline std::string BodyOf(const std::string& answer) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  return head_end == std::string::npos ? "" : answer.substr(head_end + 4);
}

}  // namespace ermolux::testing
