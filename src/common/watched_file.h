// A file that others may edit while the program runs, watched by the kernel
// (inotify) rather than looked up again at every call: its bytes are read
// again only after an event says it may have changed. An unchanged file then
// costs one read of the watch's descriptor that finds nothing, and no lookup
// of its path, which is what a value asked for after every command (the
// pause file) may cost.
//
// Two watches: one on the file's folder for the file's name (created,
// removed, renamed to or from it), one on the file itself, through a
// symbolic link where it is one, for its content and attributes (written,
// truncated, its times or permissions changed). Every change that has ended
// when ReadIfChanged is called is seen by that call: the kernel queues the
// event within the writer's own system call, and the events are taken
// before the file is read, so a change during the reading is seen next time.
//
// Where the kernel cannot watch it (no inotify, no watch left, the folder
// removed or moved away), the file is read as FileIfChanged reads it, with a
// stat of its path at every call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/whole_file.h"

namespace ermolux {

class WatchedFile {
 public:
  // `now` is the wall clock of the stat comparison, where it takes over.
  explicit WatchedFile(std::string path, FileIfChanged::WallClock now = {});
  ~WatchedFile();
  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;

  // The file's bytes (empty when it is missing or cannot be read) when they
  // may differ from those the last call gave; nothing when they cannot. The
  // first call always reads, and so does every call after one that found
  // the file there but could not read it.
  std::optional<std::string> ReadIfChanged();

  const std::string& path() const { return path_; }
  // The kernel watches the file; false once the stat comparison took over.
  bool watched() const { return fallback_ == nullptr; }

 private:
  // Takes the queued events; true when one may concern the file.
  bool TakeEvents();
  // Watches the file the path names now (after a link), when there is one.
  void WatchTarget();
  // Gives the file over to the stat comparison for good.
  void FallBack();

  std::string path_;
  std::string name_;  // the file's name in its folder
  FileIfChanged::WallClock now_;
  int fd_ = -1;
  int folder_watch_ = -1;
  int target_watch_ = -1;
  bool read_before_ = false;
  bool read_failed_ = false;  // the file was there and could not be read
  std::unique_ptr<FileIfChanged> fallback_;
};

}  // namespace ermolux
