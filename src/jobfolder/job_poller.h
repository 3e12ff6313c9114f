// The job polling loop: every tick of `Timer1` reloads the settings (when
// they changed), looks for a job file, has the job runner print it, counts it
// and deletes the file.
// Print-manager mode (`multi` "true") keeps taking jobs; single-job mode
// (`multi` "fals", always so with a command line) ends the program after its
// job; any other `multi` makes the tick idle. A fast pickup watches the job
// folder and runs a tick as soon as a complete job file appears there; the
// timer stays as the fallback.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ledger/job_runner.h"
#include "settings/job_settings.h"
#include "settings/parameters.h"
#include "jobfolder/job_files.h"
#include "station/station_ports.h"
#include "station/station_state.h"

namespace ermolux {

class HandedInJobs;
class SerialLink;

// What the operator reads when a single job has nothing for the register, or
// cannot start because a receipt is open at the register (UTF-8).
inline constexpr const char* kNothingToPrintText =
    "Το αρχείο εκτύπωσης δεν έχει τίποτα για την ταμειακή· φυλάχτηκε στον φάκελο failed.";
inline constexpr const char* kReceiptOpenText =
    "Μια απόδειξη έχει μείνει ανοιχτή στην ταμειακή· η εργασία δεν στάλθηκε.";
// What the operator reads when the job ledger cannot be written (a full
// disk, a failed write): nothing is sent until it can be again.
inline constexpr const char* kLedgerBlockedText =
    "Το βιβλίο εργασιών (ledger.log) δεν μπορεί να γραφτεί: καμία εντολή δεν στέλνεται στην ταμειακή "
    "και οι "
    "εργασίες μένουν στη θέση τους. Η εκτύπωση συνεχίζεται μόνη της μόλις το βιβλίο γραφτεί ξανά "
    "(ελευθερώστε χώρο στον δίσκο).";

// What the polling loop asks of the rest of the station.
struct StationHooks {
  std::function<void()> start_printing;  // the start command ("Έναρξη Εκτύπωσης")
  std::function<void()> stop_printing;   // the stop command ("Διακοπή Εκτύπωσης")
  std::function<void()> end_program;     // ends the program at once, without the shutdown
  // After every job's run (its caller's id, empty for a host's job file): a
  // receipt may have been left open, or closed.
  std::function<void(const JobRunResult& result, const std::string& job_id)> after_job;
  // Before a caller who handed a job in is answered: the desk learns whether
  // the job left a receipt open, so that the next post is refused at once.
  std::function<void()> before_answer;
};

// What the polling loop reaches outside the station's logic.
struct PollerPorts {
  OperatorView* view = nullptr;
  StationWindow* window = nullptr;
  EventLoop* loop = nullptr;
  FolderWatch* folder_watch = nullptr;
  ProgramStarter* programs = nullptr;
  // `Timer1`: a pickup runs only while it is active.
  const Timer* timer1 = nullptr;
  // Jobs handed in by callers on another thread (none without the intake).
  HandedInJobs* intake = nullptr;
};

// How one job's run ended.
enum class JobOutcome {
  NoJob,               // nothing to take (no file, or an empty one)
  NotYetComplete,      // its writer still has it open: the next tick takes it
  Printed,             // interpreted to its end; counted, its file deleted
  PrintedWithFailure,  // interpretation failed; counted, a copy kept, its file deleted
  ConverterTimedOut,   // the converter gave no "end.txt": left unprinted, printing stopped
  Failed,              // a failure ended the job before its end; its file stays
};

// The loop's time limits. The programs use these values; tests shorten them.
struct PollerTimings {
  // `DeleteJobFile`'s retries before the operator is asked, and their pause.
  DeleteTimings deletion{};
  // Longest wait for the converter's "end.txt"; then the job is left unprinted.
  std::chrono::milliseconds converter_limit{60000};
  // How often the wait looks for "end.txt".
  std::chrono::milliseconds converter_poll{20};
  // Where a lease cannot be had: how long a job file's size and time must
  // stay unchanged before it counts as complete.
  std::chrono::milliseconds settle{500};
};

struct PollerOptions {
  PollerTimings timings{};
  std::string param_file = "param.ini";
  // Deletes a job file; tests put a failing one in place.
  FileRemover remover = RemoveFile;
  // No window: a port that cannot be opened for a job is tried again at the
  // next ticks, quietly, instead of stopping printing.
  bool headless = false;
};

class JobRunner;

class JobPoller {
 public:
  // `runner`: the runner of jobs under the job ledger (made at its first use).
  // `observer` shows what happens while a job runs; `translation` gives the
  // translation of a job's bytes under the settings of the tick.
  JobPoller(StationState& state, PollerPorts ports, SerialLink& link, JobObserver& observer,
            std::function<JobTranslation(const JobSettings&)> translation, StationHooks hooks,
            PollerOptions options, std::function<JobRunner&()> runner);
  ~JobPoller();
  JobPoller(const JobPoller&) = delete;
  JobPoller& operator=(const JobPoller&) = delete;

  // Unattended job: the settings come from the command line at every tick
  // and param.ini is not read. Nothing (the default) reads param.ini.
  void SetCommandLineSettings(std::optional<Parameters> settings);

  // One tick of `Timer1`. The caller holds a HandlerScope. Like the loop's
  // own settings step and single-job mode, it does not catch their failures:
  // unreadable settings and a failure of the single job leave it as
  // ermolux::Failure (port closed, job file in place), and the caller ends
  // the program with the failure's number and description. Print-manager
  // mode absorbs its failures. In single-job mode the end of the tick runs
  // `end_program`.
  void Tick();

  // Fast pickup on or off (the start and the stop command). While on, a
  // change in the job folder runs a tick at once, through the same re-entry
  // guard as the timer; only print-manager mode takes jobs this way.
  void WatchJobFolder(bool on);

  // Jobs handled since the program started (the counter's own record).
  int JobsHandled() const { return jobs_handled_; }

 private:
  enum class Mode { Idle, SingleJob, PrintManager };

  // What stat says of param.ini: a file whose stamp is unchanged, and older
  // than the file system's clock can blur, need not be read again.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
             changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
  };
  static std::optional<FileStamp> StampOf(const std::string& path);
  using TimePoint = std::chrono::steady_clock::time_point;

  // A tick; a pickup tick takes print-manager jobs only and leaves any
  // other mode (the settings may have changed since the last tick) to the
  // timer's tick, whose failures end the program.
  void RunTick(bool pickup);
  // The settings of the tick: param.ini's texts (for the intake's desk)
  // and their typed reading. param.ini is read again only when it may have
  // changed; one that cannot be read throws at every tick.
  struct TickSettings {
    Parameters texts;
    JobSettings typed;
  };
  TickSettings LoadSettings();
  // True when the job was handled and the program ends; false when the job
  // file was still being written and waits for the next tick.
  JobOutcome SingleJob(const JobSettings& settings);
  JobOutcome PrintManagerJob(const JobSettings& settings);
  std::optional<std::string> FindJob(const JobSettings& settings) const;
  // True when "end.txt" came within the limit; throws Failure when the
  // converter cannot be started.
  bool RunConverter(const std::string& convert2, const std::string& job_path);
  void ConverterTimedOut(const std::string& job);
  // Opens the port for a job; false when it cannot be opened. After a
  // failure headless, later attempts are quiet until one succeeds.
  bool OpenPortForJob();
  void DeleteHandledJob(const std::string& job);
  // Tells the intake how a job it handed in stands after its run.
  void TellIntake(const std::string& job_id);
  // The job ledger cannot be written: nothing is sent, the operator is told
  // once (a box in a window, a log line headless), and every tick tries
  // again. `job`: the job left in place, if any.
  void LedgerFailed(const std::string& why, const std::string& job);
  void LedgerWritable();
  // Writes what the ledger owes of a job it failed under; false while it
  // still cannot be written. A job whose end it recorded is counted and
  // deleted as if it had just ended.
  bool CatchUpLedger();
  // An end that wrote to the ledger: it can be written.
  static bool Recorded(JobEnd end);
  void RotateLedger();
  void StopPrinting();
  void CountJob();
  void ShowWaiting();
  void ClosePort();
  static void Absorb(const std::function<void()>& step);

  void ArmWatch(const std::string& folder);
  void DisarmWatch();
  void PickupTick();

  StationState& state_;
  PollerPorts ports_;
  SerialLink& link_;
  JobObserver& observer_;
  std::function<JobTranslation(const JobSettings&)> translation_;
  StationHooks hooks_;
  PollerOptions options_;
  std::function<JobRunner&()> runner_;
  bool port_failed_ = false;     // the last job's port could not be opened
  bool ledger_blocked_ = false;  // the job ledger could not be written
  std::optional<Parameters> command_line_;
  // param.ini as last read, and what stat said of it then.
  std::optional<Parameters> settings_;
  std::optional<FileStamp> settings_stamp_;
  bool settings_settled_ = false;

  bool stopped_ = false;  // the stop command ran within this tick

  // Fast pickup.
  bool watching_ = false;
  bool print_manager_ = false;  // mode seen at the last tick
  bool pickup_pending_ = false;

  int jobs_handled_ = 0;
};

}  // namespace ermolux
