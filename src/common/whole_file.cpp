#include "common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/failure.h"
#include "common/regular_file.h"

namespace ermolux {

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
    if (n <= 0) throw FailureFromErrno(n < 0 ? errno : ENOSPC, "cannot write " + what);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void SyncFolderOf(const std::string& file_path) {
  const std::size_t slash = file_path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : file_path.substr(0, slash);
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace ermolux
