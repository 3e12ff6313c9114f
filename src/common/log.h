// One line per notable event on standard error (job taken, job printed,
// command refused or unanswered, port failure, job failure), which the desktop
// session or the service manager keeps. There is no log file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ermolux {

// How much a line matters, as syslog counts it; the journal sorts lines by it
// ("journalctl -p err" shows the errors alone).
enum class LogPriority {
  Error = 3,    // something failed: a port, a job, a file that is needed
  Warning = 4,  // something went wrong and the program goes on
  Info = 6,     // what happened: a job taken or printed, a state reached
};

// Writes "ermolux <date> <time>: <event>" and a line end to standard error in
// one write. `event` is UTF-8 and should hold no line end. When standard error
// is the journal's stream, the line begins with the priority's prefix ("<3>"
// for an error), which the journal takes as the line's priority.
void LogEvent(const std::string& event, LogPriority priority = LogPriority::Info);

// How long a text waits for a standard error that takes nothing (a pipe or
// a journal whose reader stopped reading) before it is dropped.
inline constexpr std::chrono::milliseconds kStandardErrorWait{200};

// Writes `text` to standard error, whole, unless standard error cannot take
// it: closed, failing, or taking nothing within kStandardErrorWait (after
// which further texts do not wait until it takes one again). What it cannot
// take is lost; the caller goes on.
void WriteToStandardError(std::string_view text);

// Whether standard error is the journal's stream: $JOURNAL_STREAM, which the
// service manager sets to "DEVICE:INODE" of the stream it connects, names
// the file that standard error is. A variable inherited by a program whose
// standard error was redirected elsewhere names another file.
bool StandardErrorIsJournal();

// Opens /dev/null on each of standard input, output and error that the
// program was started without, so that no file it opens later (the job
// ledger, the register's port) takes that number and receives log lines.
// A log line to a standard error that is closed, full or has lost its
// reader is lost, nothing more.
void KeepStandardStreamsOpen();

}  // namespace ermolux
