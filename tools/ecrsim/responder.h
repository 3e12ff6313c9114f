// What the simulated register answers to one command, by the rules of the
// options: silence for the first writes of a command, answers for commands
// that contain a text, nothing to "KX794ST", nothing at all once silent
// after N commands, the end-of-transmission byte otherwise.
#pragma once

#include <string>
#include <vector>

#include "sim_options.h"

namespace ecrsim {

struct Reply {
  bool answered = true;             // false: the register stays silent
  std::vector<std::string> pieces;  // the answer, in pieces
  bool carried_out = true;          // the register acted on the command (it prints)
  bool delayed = true;              // the answer delay applies
};

class Responder {
 public:
  explicit Responder(const SimOptions& options) : options_(options) {}
  Reply Decide(const std::string& command);

 private:
  const SimOptions& options_;
  std::string last_command_;
  int repeats_ = 0;  // consecutive writes of last_command_
  int seen_ = 0;     // commands decided so far
};

}  // namespace ecrsim
