/*
 * Turns errno values into numbered failures, and failures into the texts for the error box and the
 * log.
 */
#include "common/failure.h"

#include <cerrno>
#include <cstring>

namespace ermolux {

int FailureNumberFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return failure_number::kFileNotFound;
    case ENOTDIR:
      return failure_number::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return failure_number::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return failure_number::kDiskFull;
    case EIO:
      return failure_number::kDeviceIoError;
    default:
      // An errno not listed above, such as EISDIR or EMFILE, becomes 75.
      return failure_number::kPathFileAccess;
  }
}

std::string ErrorBoxText(int number, std::string_view text) {
  std::string box = "Λάθος : " + std::to_string(number) + "\r";
  box += text;
  return box;
}

std::string FailureBoxText(const Failure& failure) {
  return ErrorBoxText(failure.number(), failure.description());
}

std::string FailureLogText(const Failure& failure) {
  return std::to_string(failure.number()) + " " + failure.description();
}

// The errno comes in as an argument, so a caller can save it before other calls change it. ENOENT
// gives number 53, with the system's own wording after `what`.
Failure FailureFromErrno(int err, const std::string& what) {
  return Failure(FailureNumberFromErrno(err), what + ": " + std::strerror(err));
}

}  // namespace ermolux
