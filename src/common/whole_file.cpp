#include "common/whole_file.h"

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

}  // namespace ermolux
