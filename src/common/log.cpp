#include "common/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace ermolux {

bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || *stream == '\0') return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  int used = 0;
  if (std::sscanf(stream, "%llu:%llu%n", &device, &inode, &used) != 2 || stream[used] != '\0')
    return false;
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

void KeepStandardStreamsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken: this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void LogEvent(const std::string& event, LogPriority priority) {
  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  std::string line;
  // Standard error is looked at afresh for every line: it may have been
  // redirected since the last one.
  if (StandardErrorIsJournal()) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  line += "ermolux ";
  line += stamp;
  line += ": ";
  for (char c : event) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  WriteToStandardError(line);
}

void WriteToStandardError(std::string_view text) {
  // Set while standard error took nothing within the wait: later texts do
  // not wait again until it takes one.
  static std::atomic<bool> stalled{false};
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    const int wait_ms = stalled.load() ? 0 : static_cast<int>(kStandardErrorWait.count());
    int polled = ::poll(&ready, 1, wait_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0 || (ready.revents & POLLOUT) == 0) {
      if (polled == 0) stalled.store(true);
      return;  // the rest is lost
    }
    // Whole in one call where it fits (a partial write goes on with the
    // rest), so a line does not interleave with other output.
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    stalled.store(false);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace ermolux
