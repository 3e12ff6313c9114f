// Job files of the polling loop: the directory search for a job name, file
// lengths, the check that a job file is complete, the job counter's text and
// the deletion of a handled job with its retries and its question.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/link_clock.h"

namespace ermolux {

class OperatorView;

// A folder or file text from the settings as a local path: every backslash
// is a path separator, so a folder written for the register's usual
// platform ("\cl\data\") still works.
std::string LocalPath(const std::string& text);

// Print-manager mode's job names: "noname.prn" in the job folder while
// `defacto` is anything but "no"; otherwise the names that the `file`
// pattern matches when it holds "*.", else "<file>.1" to "<file>.10".
inline constexpr const char* kDefactoJob = "noname.prn";
inline constexpr int kLastJobNumber = 10;

// The next name under which a new job can be put into the job folder so
// that print-manager mode takes it: the first name of the order above for
// which `taken` is false. A "*." pattern gets `unique` in place of each "*"
// (and "0" for each "?"). Nothing when every name is taken.
std::optional<std::string> FreeJobName(const std::string& location, const std::string& file,
                                       const std::string& defacto, const std::string& unique,
                                       const std::function<bool(const std::string& path)>& taken);

// The names (without folder) of the ordinary, not hidden, files that match
// the last part of `pattern` ("*" any run of characters, "?" one character)
// in its folder, in byte order. A failure to read the folder gives no names.
std::vector<std::string> SearchFiles(const std::string& pattern);

// True when the search for `pattern` returns at least one name.
bool FileExists(const std::string& pattern);

// The length of an ordinary file; 0 when it is missing or not a file.
long long FileLength(const std::string& path);

// How the completeness of a job file was judged.
enum class Completeness {
  Complete,      // nobody has it open for writing
  BeingWritten,  // a writer still has it open, or it is still changing
  Missing,       // not an ordinary file
};

// A job file is taken only when complete. The check asks the kernel for a
// read lease (fcntl F_SETLEASE, F_RDLCK), which is granted only while no
// process has the file open for writing, and gives it back at once. Where a
// lease cannot be had (another owner without the lease capability, a file
// system without leases), the file counts as complete when its size and
// modification time stay unchanged across `settle`.
Completeness CheckComplete(const std::string& path, std::chrono::milliseconds settle);

// The job counter's next text: the number that `text` begins with (leading
// blanks and a sign allowed; 0 when it begins with no number) plus one, in
// plain decimal.
std::string NextJobCount(const std::string& text);

// True when the last three characters of `path`, upper-cased, are "PRG".
bool EndsWithPrg(const std::string& path);

// What the log says of a printed job: its lines, the commands it sent and the
// time it took, e.g. "12 lines, 15 commands, 240 ms".
std::string JobSummary(std::int64_t lines, std::uint64_t commands, std::chrono::milliseconds took);

// Removes one file; true on success. Tests put a failing remover in place.
using FileRemover = std::function<bool(const std::string& path)>;
bool RemoveFile(const std::string& path);

struct DeleteTimings {
  // How long deletion is retried before the operator is asked.
  std::chrono::milliseconds window{30000};
  // Pause between two attempts, so the retries do not spin.
  std::chrono::milliseconds pause{100};
};

// `DeleteJobFile`: deletes a handled job file. While the search still finds
// it, tries to delete it (failures ignored) for `timings.window`; then asks
// "Αδύνατη η διαγραφή του αρχείου [path]" ... "Να συνεχιστεί η προσπάθεια?"
// with OK and Cancel: OK starts a new window of retries, Cancel runs
// `stop_printing` (its failures ignored) and returns. Returns true when the
// file is gone, false after Cancel.
// The window is measured, and the pauses slept, on `clock`.
bool DeleteJobFile(const std::string& path, OperatorView& view,
                   const std::function<void()>& stop_printing, DeleteTimings timings = {},
                   const FileRemover& remover = RemoveFile,
                   LinkClock& clock = SteadyLinkClock::Instance());

}  // namespace ermolux
