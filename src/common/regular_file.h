// Reading the files that the system takes from others (job files, the VAT
// table, the settings, the programming file) without ever blocking on one
// that is not an ordinary file, and the check that a job file can be deleted
// once it has been handled.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/failure.h"

namespace ermolux {

// Closes a descriptor at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// An ordinary file read whole, with what fstat said of it when it was opened.
struct RegularFile {
  std::string bytes;
  struct stat info {};
};

// What kind of file `mode` describes, in words for a message: "an ordinary
// file", "a folder", "a FIFO", "a character device", "a block device",
// "a socket", "a symbolic link".
std::string FileKindName(mode_t mode);

// Failure 75: "PATH is not an ordinary file (a FIFO)" and the like.
Failure NotAnOrdinaryFile(const std::string& path, mode_t mode);

// Whether a symbolic link at the path itself is followed.
enum class Links {
  kFollow,  // settings files an installer may keep elsewhere
  kRefuse,  // job files: a link could hand any readable file to the register
};

// Opens `path` for reading and reads it whole. With Links::kRefuse a
// symbolic link is refused as not an ordinary file. Only an ordinary file
// is read: the file is opened with O_NONBLOCK and O_NOCTTY, so
// a FIFO without a writer or a terminal never blocks the opening, and fstat
// on the open descriptor decides, so the file checked is the file read. A
// FIFO, a device, a socket or a folder is refused at once.
// Throws Failure: the errno's number for a file that cannot be opened or
// read (53 missing, 70 permission denied, ...), 75 with "PATH is not an
// ordinary file (a FIFO)" and the like for any other kind.
RegularFile ReadRegularFile(const std::string& path, Links links = Links::kFollow);

// The same for a file that is refused beyond `largest` bytes: Failure 75
// naming the file and its size, read no further than that.
RegularFile ReadRegularFile(const std::string& path, Links links, std::size_t largest);

// Checks, before the first command of a job, that the job file at `path`
// can be deleted once the job is done. Permission bits do not tell (root
// passes them all; a read-only mount or an immutable folder stops root too),
// so a probe file is created with O_EXCL in the job's folder and removed
// again. Also refused: a job file that is immutable or append-only, and one
// in a folder with the sticky bit that neither it nor the folder belongs to
// this process's user (unless that user is root).
// Throws Failure with the reason (70 for a folder that is not writable).
void CheckDeletable(const std::string& path);

}  // namespace ermolux
