/*
 * Claims a folder through a non-blocking flock on a file in it, and words the message for a folder
 * already claimed. The open descriptor carries the lock: Take hands it to a FolderLock, whose
 * destructor closes it. The process id in the file only tells a losing program who holds the
 * folder.
 */
#include "station/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace ermolux {

FolderLock::~FolderLock() { ::close(fd_); }

FolderLock::Attempt FolderLock::Take(const std::string& folder) {
  Attempt attempt;
  const std::string path = folder + "/" + kFolderLockFile;
  // Opened without O_TRUNC, so a losing program does not wipe the holder's id; O_CLOEXEC keeps
  // programs started later from inheriting the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    attempt.problem = "cannot open " + path + ": " + std::strerror(errno);
    return attempt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since pread and close may overwrite errno.
    const int err = errno;
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (err != EWOULDBLOCK) {
      attempt.problem = "cannot lock " + path + ": " + std::strerror(err);
      return attempt;
    }
    int pid = 0;
    if (n > 0) std::from_chars(text, text + n, pid);
    attempt.holder = pid;
    return attempt;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Failure here is ignored, because the flock, not the text, keeps others out.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  attempt.lock.reset(new FolderLock(fd));
  return attempt;
}

std::string FolderHeldText(const std::string& folder, pid_t holder) {
  std::error_code error;
  const std::string shown = std::filesystem::absolute(folder, error).lexically_normal().string();
  std::string text = "Στον φάκελο [" + (error ? folder : shown) + "] τρέχει ήδη πρόγραμμα Ermolux";
  if (holder > 0) text += " (διεργασία " + std::to_string(holder) + ")";
  text += ".\rΔεύτερο πρόγραμμα στον ίδιο φάκελο δεν ξεκινά: θα τύπωνε τις ίδιες εργασίες δύο φορές.";
  return text;
}

}  // namespace ermolux
