#include "common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/failure.h"

namespace ermolux {

std::string ReadFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FailureFromErrno(errno, path);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw FailureFromErrno(err, path);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::string ReadWholeFile(const std::string& path) {
  try {
    return ReadFileBytes(path);
  } catch (const Failure&) {
    return {};
  }
}

}  // namespace ermolux
