/*
 * Puts a copy of the programming file where jobs are taken from, then triggers printing.
 * RunBasicProgramming checks the status box, reads the settings, gets the path from
 * ProgrammingTarget, copies, and only then calls the start hook, so the whole file is in place
 * before printing begins. A step that throws skips the rest and ends in a log line and a message
 * box.
 */
#include "station/programming.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/failure.h"
#include "common/log.h"
#include "common/operator_view.h"
#include "common/state_texts.h"
#include "jobfolder/job_files.h"
#include "jobfolder/job_poller.h"

namespace ermolux {

namespace {

constexpr const char* kNotConnected = "Η ταμειακη δεν ειναι σε συνδεση";
constexpr const char* kProgrammingProblem = "Προβλημα στο αρχειο Προγραμματισμου";

// Copies `from` over `to` so that the target appears whole at once: the bytes
// go to a hidden file beside it (which no job search finds), then take the
// target's name.
void CopyReplacing(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  const fs::path target(to);
  // The part file shares the target's folder, so the rename stays within one filesystem and
  // replaces an existing target in a single step.
  const fs::path part = target.parent_path() / ("." + target.filename().string() + ".part");
  std::error_code error;
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, error);
  if (error) {
    fs::remove(part, error);
    throw FailureFromErrno(error.value(), "copy " + from + " to " + to);
  }
  fs::rename(part, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw FailureFromErrno(error.value(), "copy " + from + " to " + to);
  }
}

}  // namespace

// In print-manager mode "A*.*" becomes "A1.1" and "A" becomes "A.1". No separator is put between
// location and name, so location has to bring its own.
std::string ProgrammingTarget(const ProgrammingSettings& settings) {
  std::string name = settings.file;
  if (settings.print_manager) {
    if (name.find('*') != std::string::npos) {
      for (char& c : name)
        if (c == '*') c = '1';
    } else {
      name += ".1";
    }
  }
  return LocalPath(settings.location + name);
}

void RunBasicProgramming(OperatorView& window, const StationHooks& hooks, const std::string& param_file,
                         const std::string& programming_file) {
  // The whole text has to match: with the line appended below still in the box, another call is
  // refused.
  if (window.Status() != texts::kStatusReady) {
    window.ShowMessage(kNotConnected, "", BoxIcon::Information, BoxButtons::Ok);
    return;
  }
  try {
    const ProgrammingSettings settings = ReadProgrammingParameters(param_file);
    const std::string target = ProgrammingTarget(settings);
    CopyReplacing(programming_file, target);
    LogEvent("register programming placed as " + target);
    if (!hooks.start_printing) throw Failure(failure_number::kPathFileAccess, "no start command");
    hooks.start_printing();
    window.SetStatus(window.Status() + "\r\n" + texts::kStatusProgramming);
  } catch (const std::exception& failure) {
    LogEvent(std::string("register programming failed: ") + failure.what(), LogPriority::Error);
    window.ShowMessage(kProgrammingProblem, "", BoxIcon::Error, BoxButtons::Ok);
  }
}

}  // namespace ermolux
