#include "common/log.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace ermolux {

void LogEvent(const std::string& event) {
  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  }
  std::string line = "ermolux ";
  line += stamp;
  line += ": ";
  for (char c : event) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  // Written whole in one call (a partial write goes on with the rest), so the
  // event's line does not interleave with other output.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace ermolux
