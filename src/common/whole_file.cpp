/*
 * Reads and writes files whole and tells when a file needs another reading. ReadFileBytes reports
 * a failure by throwing, while ReadWholeFile and FileIfChanged turn it into empty bytes.
 * FileIfChanged compares a fresh stat with the stamp of its last reading, and skips the reading
 * only when both agree and that stamp has settled.
 */
#include "common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/failure.h"
#include "common/regular_file.h"

namespace ermolux {
namespace {

std::chrono::system_clock::time_point TimeOf(const struct timespec& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string ReadFileBytes(const std::string& path) { return ReadRegularFile(path).bytes; }

std::string ReadWholeFile(const std::string& path) {
  try {
    return ReadFileBytes(path);
  } catch (const Failure&) {
    return {};
  }
}

void WriteWhole(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a full disk; without this the loop might never end.
    if (n <= 0) throw FailureFromErrno(n < 0 ? errno : ENOSPC, "cannot write " + what);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string FolderOf(const std::string& file_path) {
  const std::size_t slash = file_path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/name" the part before the slash is empty, so the root is named outright.
  return slash == 0 ? "/" : file_path.substr(0, slash);
}

std::string FileNameOf(const std::string& file_path) {
  const std::size_t slash = file_path.rfind('/');
  return slash == std::string::npos ? file_path : file_path.substr(slash + 1);
}

void SyncFolderOf(const std::string& file_path) {
  Descriptor dir(::open(FolderOf(file_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

bool FileIfChanged::Stamp::operator==(const Stamp& other) const {
  if (error != other.error) return false;
  // The other fields were never filled in when stat failed, so the same error alone makes two
  // stamps equal.
  if (error != 0) return true;  // missing alike
  return device == other.device && inode == other.inode && mode == other.mode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

FileIfChanged::FileIfChanged(std::string path, WallClock now)
    : path_(std::move(path)), now_(std::move(now)) {
  // Calling an empty std::function would throw.
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

std::optional<std::string> FileIfChanged::ReadIfChanged() {
  // The clock is read before the stat and the reading: a change after it
  // gives the file a time later than anything that counts as settled here.
  const std::chrono::system_clock::time_point now = now_();
  Stamp stamp;
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    stamp.error = 0;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.mode = info.st_mode;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
  } else {
    stamp.error = errno;
  }
  if (settled_ && stamp == last_) return std::nullopt;

  std::string bytes;
  bool read = true;
  try {
    bytes = ReadFileBytes(path_);
  } catch (const Failure&) {
    read = false;
  }
  // The stamp from before the reading is kept, so that a change made during it shows up as a
  // difference at the next stat.
  last_ = stamp;
  if (stamp.error != 0) {
    // Missing (or not to be looked at): it stays so until stat says otherwise.
    settled_ = true;
  } else {
    // With the clock at 100.0 s the limit is 99.0 s: a file modified at 99.4 s is not settled and
    // is read again next time. Once the clock passes 100.4 s, a reading settles it. The change
    // time counts too, as a program can set the modification time back.
    const std::chrono::system_clock::time_point settled_before = now - kSettleTime;
    settled_ =
        read && TimeOf(stamp.modified) <= settled_before && TimeOf(stamp.changed) <= settled_before;
  }
  return bytes;
}

}  // namespace ermolux
