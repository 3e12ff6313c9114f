// The simulator's command log: one command a line, in arrival order, bytes
// below 32, above 127 and the backslash written as \xHH. Each line is flushed
// at once, so a test can read the log while the simulator runs.
#pragma once

#include <fstream>
#include <string>

namespace ecrsim {

class CommandLog {
 public:
  // An empty path keeps no log. Throws std::runtime_error when the file
  // cannot be created.
  explicit CommandLog(const std::string& path);
  void Record(const std::string& command);

 private:
  std::ofstream out_;
};

}  // namespace ecrsim
