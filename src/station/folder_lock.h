// One station per working folder: the program holds an exclusive lock on
// "ermolux.lock" in its working folder for its whole life, whatever its port
// (a register behind TCP has no device lock to stop a second program). The
// file names the holder's process id, so a second program can say who holds
// the folder. The lock goes with the process; nothing needs cleaning up
// after a crash.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace ermolux {

inline constexpr const char* kFolderLockFile = "ermolux.lock";

class FolderLock {
 public:
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  struct Attempt {
    std::unique_ptr<FolderLock> lock;  // null when another program holds the folder
    pid_t holder = 0;                  // that program's process id (0 when unknown)
    std::string problem;               // the lock file cannot be made (no lock then either)
  };
  // Takes the lock of `folder` without waiting.
  static Attempt Take(const std::string& folder = ".");

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// What the operator reads when the folder is held (UTF-8, Greek).
std::string FolderHeldText(const std::string& folder, pid_t holder);

}  // namespace ermolux
