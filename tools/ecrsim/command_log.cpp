/*
 * The stream's open state is the switch: an empty path leaves it closed and Record does nothing;
 * otherwise the file starts empty and grows by one line per command.
 */
#include "command_log.h"

#include <stdexcept>

#include "sim_options.h"

namespace ecrsim {

CommandLog::CommandLog(const std::string& path) {
  if (path.empty()) return;
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) throw std::runtime_error("ecrsim: cannot create the log \"" + path + "\"");
}

void CommandLog::Record(const std::string& command) {
  if (!out_.is_open()) return;
  out_ << EscapeForLog(command) << '\n';
  out_.flush();
}

}  // namespace ecrsim
