// Runs a program with memory that is both writable and executable refused,
// as a service unit's MemoryDenyWriteExecute= refuses it: PR_SET_MDWE, which
// children and the programs they start keep. Ends with 77 where the kernel
// lacks it (before Linux 6.3).
// Usage: no_write_execute PROGRAM [ARGUMENT]...
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// From <linux/prctl.h> of Linux 6.3, which older headers lack.
constexpr int kSetMdwe = 65;
constexpr unsigned long kRefuseExecGain = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: no_write_execute PROGRAM [ARGUMENT]...\n", stderr);
    return 2;
  }
  if (::prctl(kSetMdwe, kRefuseExecGain, 0L, 0L, 0L) != 0) {
    std::fprintf(stderr, "no_write_execute: the kernel cannot refuse W+X memory: %s\n",
                 std::strerror(errno));
    return 77;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "no_write_execute: cannot start %s: %s\n", argv[1], std::strerror(errno));
  return 126;
}
