// ermolux-fleet: the central side of the broker intake. A chain's central
// system (or a person at its console) sends a print file to any station
// through the broker and waits for its outcome, lists the stations with
// their retained status, watches outcomes as they come, and passes control
// requests to a station.
//
//   ermolux-fleet [OPTION]... send STATION FILE [--id ID] [--wait SECONDS]
//   ermolux-fleet [OPTION]... status
//   ermolux-fleet [OPTION]... watch [STATION] [--count N] [--wait SECONDS]
//   ermolux-fleet [OPTION]... control STATION start|stop|settled|x-report|z-report
//   ermolux-fleet [OPTION]... control STATION continue [taken|not-taken]
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "intake/mqtt_settings.h"

namespace ermolux::fleet {

// Exit statuses: those of the unattended job, and one of its own.
inline constexpr int kPrinted = 0;  // printed whole; or the command did what it was asked
inline constexpr int kNothingPrinted =
    1;                               // nothing printed because of a failure (or expired, set aside)
inline constexpr int kUnusable = 2;  // an unusable command line or settings
inline constexpr int kPrintedWithFailures = 3;  // printed with refused or unanswered commands
inline constexpr int kInterrupted = 4;          // interrupted and kept at the station
inline constexpr int kReceiptOpen = 5;          // not taken: a receipt is open at the station's register
inline constexpr int kNoOutcome = 6;            // no outcome within the wait: the job may still print

struct CommandLine {
  std::string command;  // "send", "status", "watch", "control"
  // After the command: send STATION FILE; watch [STATION]; control STATION
  // REQUEST [WORD], the word ("taken", "not-taken") only for continue.
  std::vector<std::string> operands;
  std::string settings_file;                 // --settings; "" for fleet.ini when it is there
  MqttSettings settings;                     // the file's, then the options'
  std::string id;                            // --id
  std::optional<std::chrono::seconds> wait;  // --wait
  int count = 0;                             // --count
  bool help = false;
  bool version = false;
};

// The command line, or nothing with `problem`. Reads the settings file.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, std::string& problem);

// The exit status for an outcome as a station reports it ("printed", ...);
// nothing while the job has not ended.
std::optional<int> StatusForOutcome(const std::string& outcome, bool ended);

// Runs the command; its exit status. Outcomes and lists go to `out`, what
// the program has to say to `err`.
int Run(const CommandLine& line, std::ostream& out, std::ostream& err);

extern const char kUsage[];

}  // namespace ermolux::fleet
