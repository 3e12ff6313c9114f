#include "station/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"

namespace ermolux {
namespace {

// A request is one short line; a client that sends nothing is let go.
constexpr int kReadLimitMs = 2000;
// The command line waits this long for the station, which may be in a job.
constexpr int kAnswerLimitMs = 180000;

bool Address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

// One line (without its end) from `fd` within `limit_ms`; nothing on a
// silent or closed peer.
std::optional<std::string> ReadLine(int fd, int limit_ms) {
  std::string line;
  char c = 0;
  while (line.size() < 256) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

void WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

}  // namespace

std::string FormatControlLine(const ControlLine& line) {
  std::string text = ControlName(line.request);
  if (line.options.in_flight_taken) text += *line.options.in_flight_taken ? " taken" : " not-taken";
  return text;
}

std::optional<ControlLine> ParseControlLine(const std::string& text) {
  const std::size_t blank = text.find(' ');
  const std::optional<ControlRequest> request = ControlFromName(text.substr(0, blank));
  if (!request) return std::nullopt;
  ControlLine line{*request, {}};
  if (blank != std::string::npos) {
    const std::string word = text.substr(blank + 1);
    if (word == "taken") {
      line.options.in_flight_taken = true;
    } else if (word == "not-taken") {
      line.options.in_flight_taken = false;
    } else {
      return std::nullopt;
    }
  }
  return line;
}

ControlSocket::ControlSocket(EventLoop& loop, std::string path,
                             std::function<ControlResult(const ControlLine&)> answer)
    : path_(std::move(path)), answer_(std::move(answer)) {
  sockaddr_un address{};
  if (!Address(path_, address)) return;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // left by a station that did not end in order
  // For the folder's owner alone.
  const mode_t before = ::umask(0177);
  const bool bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(before);
  if (!bound || ::listen(fd_, 4) != 0) {
    LogEvent("control socket " + path_ + " cannot be made: " + std::strerror(errno),
             LogPriority::Warning);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  watch_ = loop.WatchReadable(fd_, [this] { Accept(); });
}

ControlSocket::~ControlSocket() {
  watch_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

void ControlSocket::Accept() {
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  // Only the folder's owner (or root) may ask.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      (peer.uid != ::geteuid() && peer.uid != 0)) {
    WriteLine(client, "refused this station's owner alone may ask");
    ::close(client);
    return;
  }
  const std::optional<std::string> text = ReadLine(client, kReadLimitMs);
  const std::optional<ControlLine> line = text ? ParseControlLine(*text) : std::nullopt;
  if (!line) {
    WriteLine(client, "refused not a request: continue [taken|not-taken], settled");
    ::close(client);
    return;
  }
  LogEvent("command line asks: " + FormatControlLine(*line));
  const ControlResult result = answer_(*line);
  WriteLine(client, result.done ? "done" : "refused " + result.detail);
  ::close(client);
}

std::optional<ControlResult> AskRunningStation(const std::string& path, const ControlLine& line) {
  sockaddr_un address{};
  if (!Address(path, address)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  WriteLine(fd, FormatControlLine(line));
  const std::optional<std::string> answer = ReadLine(fd, kAnswerLimitMs);
  ::close(fd);
  if (!answer) return ControlResult{false, "the station gave no answer"};
  if (*answer == "done") return ControlResult{true, ""};
  if (answer->starts_with("refused ")) return ControlResult{false, answer->substr(8)};
  return ControlResult{false, *answer};
}

}  // namespace ermolux
