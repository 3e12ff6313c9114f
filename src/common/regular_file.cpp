/*
 * Reads ordinary files whole and tests ahead of time whether a file can be deleted. Both jobs
 * report trouble by throwing Failure, and Descriptor closes the file or folder they hold open on
 * each way out. ReadRegularFile judges the descriptor it has open, whereas CheckDeletable tries a
 * real create and remove in the folder and then looks at restrictions that such a trial does not
 * show.
 */
#include "common/regular_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/failure.h"
#include "common/whole_file.h"

namespace ermolux {

std::string FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "an ordinary file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  // Only a mode from lstat can say this; stat and fstat on an opened file report the target.
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a file of an unknown kind";
}

RegularFile ReadRegularFile(const std::string& path, Links links) {
  // The longest length a string can have stands for no limit.
  return ReadRegularFile(path, links, std::string().max_size());
}

RegularFile ReadRegularFile(const std::string& path, Links links, std::size_t largest) {
  const int no_follow = links == Links::kRefuse ? O_NOFOLLOW : 0;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
  if (fd.get() < 0) {
    // Saved first, because the stat calls below may overwrite errno.
    int err = errno;
    // A socket cannot be opened at all (ENXIO), a link refused gives ELOOP:
    // name the kind rather than the errno.
    struct stat info {};
    // lstat describes the link itself, so a refused link is named as one and not as its target.
    const int examined =
        links == Links::kRefuse ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
    if (examined == 0 && !S_ISREG(info.st_mode)) throw NotAnOrdinaryFile(path, info.st_mode);
    // Reached for an ordinary file that would not open, or when the path cannot be examined, a
    // missing one for example.
    throw FailureFromErrno(err, "cannot open " + path);
  }
  RegularFile file;
  if (::fstat(fd.get(), &file.info) != 0) throw FailureFromErrno(errno, "cannot examine " + path);
  if (!S_ISREG(file.info.st_mode)) throw NotAnOrdinaryFile(path, file.info.st_mode);
  auto too_large = [&] {
    return Failure(failure_number::kPathFileAccess,
                   path + " is larger than " + std::to_string(largest) + " bytes and is not read");
  };
  // Refuses by the reported size before anything is read. st_size is signed, hence the test for
  // above 0 before the cast.
  if (file.info.st_size > 0 && static_cast<std::uint64_t>(file.info.st_size) > largest)
    throw too_large();
  // The size is a hint: the file is read to its end, whatever it holds then.
  if (file.info.st_size > 0) file.bytes.reserve(static_cast<std::size_t>(file.info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      file.bytes.append(buffer, static_cast<std::size_t>(n));
      // Checked again after each piece, since the file may have grown or reported a size of 0; at
      // most one buffer beyond the limit is held by then.
      if (file.bytes.size() > largest) throw too_large();
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      throw FailureFromErrno(errno, "cannot read " + path);
    }
  }
  return file;
}

void CheckDeletable(const std::string& path) {
  // Removing a name needs write access to its folder, not to the file.
  const std::string folder = FolderOf(path);
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw FailureFromErrno(errno, "cannot open the job folder " + folder);

  struct stat file_info {};
  if (::stat(path.c_str(), &file_info) != 0) throw FailureFromErrno(errno, "cannot examine " + path);
  if (!S_ISREG(file_info.st_mode)) throw NotAnOrdinaryFile(path, file_info.st_mode);

  // The probe: a name of this process's own, created and removed at once.
  static std::atomic<unsigned> counter{0};
  // The process id and the counter keep names apart between processes and between calls within
  // one.
  const std::string probe =
      ".ermolux-probe-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int created =
      ::openat(dir.get(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (created < 0) {
    throw Failure(FailureNumberFromErrno(errno),
                  "the job folder " + folder + " is not writable, so " + path +
                      " could not be deleted after printing: " + std::strerror(errno));
  }
  ::close(created);
  // Removal is tried separately, because a folder may allow new names and still refuse to drop
  // them, as an append-only one does.
  if (::unlinkat(dir.get(), probe.c_str(), 0) != 0) {
    throw Failure(FailureNumberFromErrno(errno),
                  "files cannot be removed from the job folder " + folder + ": " + std::strerror(errno));
  }

  struct stat dir_info {};
  if (::fstat(dir.get(), &dir_info) == 0 && (dir_info.st_mode & S_ISVTX) != 0) {
    uid_t me = ::geteuid();
    // With the sticky bit, the file's owner, the folder's owner or root may delete: user 1000 is
    // refused for a file of user 1001 in root's folder.
    if (me != 0 && file_info.st_uid != me && dir_info.st_uid != me)
      throw Failure(
          failure_number::kPermissionDenied,
          path + " belongs to another user in a folder with the sticky bit, so it could not be deleted");
  }

  // An immutable or append-only file cannot be deleted, by root either. A
  // file system without these flags answers ENOTTY or the like: nothing to refuse.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  int flags = 0;
  if (file.get() >= 0 && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
    throw Failure(failure_number::kPermissionDenied,
                  path + " is immutable or append-only, so it could not be deleted");
}

Failure NotAnOrdinaryFile(const std::string& path, mode_t mode) {
  return Failure(failure_number::kPathFileAccess,
                 path + " is not an ordinary file (" + FileKindName(mode) + ")");
}

}  // namespace ermolux
