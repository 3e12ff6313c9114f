// A full disk as the process meets it, on real files of any file system:
// while an object lives, no file of the process may grow beyond `bytes`
// (the resource limit RLIMIT_FSIZE), so a write there fails with EFBIG, or
// writes only the part below the limit. SIGXFSZ is ignored meanwhile, so a
// failed write is a failed write and does not end the process.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace ermolux::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous_action_);
    rlimit limit = before_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // The disk has room again.
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &previous_action_, nullptr);
  }
  bool ok() const { return ok_; }

  // The size of the file at `path` now (0 when there is none): a limit there
  // lets nothing more be written to it.
  static std::uint64_t SizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }

 private:
  rlimit before_{};
  struct sigaction previous_action_ {};
  bool ok_ = false;
  bool lifted_ = false;
};

}  // namespace ermolux::testing
