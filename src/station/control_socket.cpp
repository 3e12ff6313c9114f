#include "station/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "common/log.h"

namespace ermolux {
namespace {

// A request is one short line, read whole within this time (however slowly
// its bytes come); a client that sends nothing is let go.
constexpr std::chrono::milliseconds kRequestTime{2000};
// Requests served at once; one more is refused at once ("busy").
constexpr std::size_t kMostRequests = 8;
// Connections the kernel keeps waiting for the station to accept them.
constexpr int kBacklog = 16;
// The command line waits this long for the station, which may be in a job.
constexpr std::chrono::milliseconds kAnswerTime{180000};

bool Address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

// One line (without its end) from `fd` within `limit` in all; nothing on a
// silent, slow or closed peer.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c = 0;
  while (line.size() < 256) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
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

// What the socket's requests share with the threads that serve them.
struct ControlSocket::Shared {
  std::function<ControlResult(const ControlLine&)> answer;
  std::mutex mutex;
  std::condition_variable changed;
  bool closing = false;
  std::set<int> clients;  // the connections being served
};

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
    : path_(std::move(path)), loop_(loop), shared_(std::make_shared<Shared>()) {
  shared_->answer = std::move(answer);
  sockaddr_un address{};
  if (!Address(path_, address)) return;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // left by a station that did not end in order
  // For the folder's owner alone.
  const mode_t before = ::umask(0177);
  const bool bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(before);
  if (!bound || ::listen(fd_, kBacklog) != 0) {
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
  // Requests still served end now: their reads and waits are cut.
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->closing = true;
  for (const int client : shared_->clients) ::shutdown(client, SHUT_RDWR);
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [this] { return shared_->clients.empty(); });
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
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    if (shared_->clients.size() >= kMostRequests) {
      WriteLine(client, "refused busy: too many requests at once");
      ::close(client);
      return;
    }
    shared_->clients.insert(client);
  }
  // The request is read and answered off the station's loop, which only
  // carries out the request: a slow or idle client holds nothing but its
  // own thread, for the request's time at most.
  std::thread([shared = shared_, &loop = loop_, client] { Serve(shared, loop, client); }).detach();
}

void ControlSocket::Serve(const std::shared_ptr<Shared>& shared, EventLoop& loop, int client) {
  auto finish = [&shared, client](const std::string& answer) {
    if (!answer.empty()) WriteLine(client, answer);
    std::lock_guard<std::mutex> hold(shared->mutex);
    ::close(client);
    shared->clients.erase(client);
    shared->changed.notify_all();
  };
  const std::optional<std::string> text = ReadLine(client, kRequestTime);
  const std::optional<ControlLine> line = text ? ParseControlLine(*text) : std::nullopt;
  if (!line) {
    finish("refused not a request: continue [taken|not-taken], voided, settled");
    return;
  }
  LogEvent("command line asks: " + FormatControlLine(*line));
  struct Pending {
    bool answered = false;
    ControlResult result;
  };
  auto pending = std::make_shared<Pending>();
  loop.Post([shared, pending, request = *line] {
    {
      std::lock_guard<std::mutex> hold(shared->mutex);
      if (shared->closing) return;
    }
    const ControlResult result = shared->answer(request);
    std::lock_guard<std::mutex> hold(shared->mutex);
    pending->result = result;
    pending->answered = true;
    shared->changed.notify_all();
  });
  std::string answer;
  {
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait(lock, [&] { return pending->answered || shared->closing; });
    if (pending->answered) answer = pending->result.done ? "done" : "refused " + pending->result.detail;
  }
  finish(answer);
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
  const std::optional<std::string> answer = ReadLine(fd, kAnswerTime);
  ::close(fd);
  if (!answer) return ControlResult{false, "the station gave no answer"};
  if (*answer == "done") return ControlResult{true, ""};
  if (answer->starts_with("refused ")) return ControlResult{false, answer->substr(8)};
  return ControlResult{false, *answer};
}

}  // namespace ermolux
