/*
 * Watches one folder through a non-blocking inotify descriptor and calls back when a change there
 * may mean a job. Arm opens the descriptor and registers it with the event loop, the loop then
 * runs OnReadable, and Disarm undoes both.
 */
#include "jobfolder/inotify_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

#include "common/log.h"

namespace ermolux {

bool IsWorkingFileName(const std::string& name) {
  return name == "receipt.txt" || name == "journal.txt" || name == "end.txt";
}

InotifyFolderWatch::~InotifyFolderWatch() { Disarm(); }

bool InotifyFolderWatch::Arm(const std::string& folder, std::function<void()> on_job_event) {
  on_job_event_ = std::move(on_job_event);
  // For the same folder only the callback is replaced; the descriptor stays, and with it the
  // events still queued.
  if (fd_ >= 0 && folder == folder_) return true;
  Disarm();
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  if (::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
    LogEvent("job folder cannot be watched, polling only: " + folder, LogPriority::Warning);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  folder_ = folder;
  watch_ = loop_.WatchReadable(fd_, [this] { OnReadable(); });
  return true;
}

void InotifyFolderWatch::Disarm() {
  // The watch may end inside its own handler (a pickup tick that stops
  // printing); the loop's adapter defers the end of what it holds.
  watch_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  folder_.clear();
}

void InotifyFolderWatch::OnReadable() {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  bool job_event = false;
  while (fd_ >= 0) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      // An event without a name, such as a queue overflow, counts as a job event, so a possible
      // job is not missed.
      if (!IsWorkingFileName(name) && (name.empty() || name[0] != '.')) job_event = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (job_event && on_job_event_) {
    // The callback may arm the watch again, which assigns on_job_event_; running a copy keeps the
    // function alive until it returns.
    const std::function<void()> call = on_job_event_;
    call();
  }
}

}  // namespace ermolux
