// One line per notable event on standard error (job taken, job printed,
// command refused or unanswered, port failure, job failure), which the desktop
// session or the service manager keeps. There is no log file.
#pragma once

#include <string>

namespace ermolux {

// Writes "ermolux <date> <time>: <event>" and a line end to standard error in
// one write. `event` is UTF-8 and should hold no line end.
void LogEvent(const std::string& event);

}  // namespace ermolux
