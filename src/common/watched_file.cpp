#include "common/watched_file.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/failure.h"

namespace ermolux {
namespace {

// The folder: the file's name made, removed or renamed, and the folder's
// own attributes (permissions that hide the file) and its end. Content
// changes of the folder's other files (the ledger beside the pause file)
// give no event.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The file itself: written (IN_CLOSE_WRITE also for a writer through a
// mapping), truncated, its times, permissions or links changed, removed or
// moved.
constexpr std::uint32_t kTargetEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// What one read of the descriptor takes at most: a read that returns less
// than a buffer less one event of the longest name took every event queued.
constexpr std::size_t kEventBuffer = 4096;
constexpr std::size_t kLongestEvent = sizeof(inotify_event) + NAME_MAX + 1;

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

WatchedFile::WatchedFile(std::string path, FileIfChanged::WallClock now)
    : path_(std::move(path)), name_(NameOf(path_)), now_(std::move(now)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && !name_.empty())
    folder_watch_ = ::inotify_add_watch(fd_, FolderOf(path_).c_str(), kFolderEvents);
  if (folder_watch_ < 0) FallBack();
}

WatchedFile::~WatchedFile() {
  if (fd_ >= 0) ::close(fd_);
}

void WatchedFile::FallBack() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  folder_watch_ = target_watch_ = -1;
  fallback_ = std::make_unique<FileIfChanged>(path_, now_);
}

void WatchedFile::WatchTarget() {
  const int watch = ::inotify_add_watch(fd_, path_.c_str(), kTargetEvents);
  if (watch < 0 && (errno == ENOSPC || errno == ENOMEM)) {
    FallBack();  // no watch left: stat takes over
    return;
  }
  // The file the path named before (removed, renamed away or replaced) is of
  // no interest any more. None now: the folder's watch sees it come, and one
  // that cannot be looked at is read again at every call.
  if (target_watch_ >= 0 && target_watch_ != watch) ::inotify_rm_watch(fd_, target_watch_);
  target_watch_ = watch;
}

bool WatchedFile::TakeEvents() {
  alignas(inotify_event) char buffer[kEventBuffer];
  bool concerns = false;
  bool folder_lost = false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EAGAIN: nothing (more) queued
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        concerns = true;  // events were lost: any of them may have been the file's
      } else if (event->wd == folder_watch_) {
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
          folder_lost = true;
        } else if (event->len == 0 || std::strcmp(event->name, name_.c_str()) == 0) {
          concerns = true;
        }
      } else if (event->wd == target_watch_) {
        concerns = true;
        if ((event->mask & IN_IGNORED) != 0) target_watch_ = -1;  // the file is gone
      }
    }
    if (static_cast<std::size_t>(got) + kLongestEvent <= sizeof buffer) break;
  }
  // The path no longer leads through the folder watched.
  if (folder_lost) FallBack();
  return concerns;
}

std::optional<std::string> WatchedFile::ReadIfChanged() {
  if (fallback_) return fallback_->ReadIfChanged();
  // The events are taken before the file is read: a change made while it is
  // read gives an event for the next call.
  const bool changed = TakeEvents();
  if (fallback_) return fallback_->ReadIfChanged();
  if (read_before_ && !read_failed_ && !changed) return std::nullopt;
  read_before_ = true;
  WatchTarget();
  if (fallback_) return fallback_->ReadIfChanged();
  try {
    std::string bytes = ReadFileBytes(path_);
    read_failed_ = false;
    return bytes;
  } catch (const Failure&) {
    // A file that is there but cannot be read is tried again at every call;
    // a missing one waits for the folder's event.
    struct stat info {};
    read_failed_ = ::stat(path_.c_str(), &info) == 0;
    return std::string();
  }
}

}  // namespace ermolux
