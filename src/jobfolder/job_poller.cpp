#include "jobfolder/job_poller.h"

#include "jobfolder/handed_in_jobs.h"
#include "jobfolder/split_command.h"
#include "ledger/job_runner.h"
#include "text/code_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "common/failure.h"
#include "common/log.h"
#include "common/whole_file.h"
#include "common/state_texts.h"
#include "link/serial_link.h"
#include "settings/param_file.h"
#include "station/presented_link.h"

namespace ermolux {

namespace {

constexpr const char* kReceiptFile = "receipt.txt";
constexpr const char* kJournalFile = "journal.txt";
constexpr const char* kEndFile = "end.txt";
// Failures that are no Failure of this system are logged under this number.

// The two working files of a job, held open until the tick ends. Nothing is
// written to them.
class WorkingFiles {
 public:
  WorkingFiles() = default;
  ~WorkingFiles() { Release(); }
  WorkingFiles(const WorkingFiles&) = delete;
  WorkingFiles& operator=(const WorkingFiles&) = delete;

  // "journal.txt" opened for appending, created when missing.
  void OpenJournal() { journal_ = Open(kJournalFile, "ab"); }
  // "receipt.txt" created empty, any earlier content discarded.
  void CreateReceipt() { receipt_ = Open(kReceiptFile, "wb"); }

  void Release() {
    if (journal_ != nullptr) std::fclose(journal_);
    if (receipt_ != nullptr) std::fclose(receipt_);
    journal_ = receipt_ = nullptr;
  }

 private:
  static std::FILE* Open(const char* name, const char* mode) {
    std::FILE* file = std::fopen(name, mode);
    if (file == nullptr) throw FailureFromErrno(errno, name);
    return file;
  }

  std::FILE* journal_ = nullptr;
  std::FILE* receipt_ = nullptr;
};

// "end.txt" deleted before a job; a missing one is no failure.
void DeleteEndFile() {
  if (::unlink(kEndFile) != 0 && errno != ENOENT) throw FailureFromErrno(errno, kEndFile);
}

// The job's path or pattern, whose folder the fast pickup watches.
std::string JobFolder(const JobSettings& settings) {
  const std::string name = settings.defacto_job ? std::string(kDefactoJob) : settings.file;
  return FolderOf(LocalPath(settings.location + name));
}

// param.ini as every tick reads it. Its names are Windows-1253 texts; the
// file system names them in UTF-8 (names on the command line come in the
// locale's UTF-8 already and are used as they are).
Parameters ReadPollingSettings(const std::string& param_file) {
  Parameters settings = ReadParameters(ParamReader::Polling, param_file).params;
  settings.file = NameForFileSystem(settings.file);
  settings.location = NameForFileSystem(settings.location);
  settings.convert2 = NameForFileSystem(settings.convert2);
  return settings;
}

}  // namespace

std::optional<JobPoller::FileStamp> JobPoller::StampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

JobPoller::JobPoller(StationState& state, PollerPorts ports, SerialLink& link, JobObserver& observer,
                     std::function<JobTranslation(const JobSettings&)> translation, StationHooks hooks,
                     PollerOptions options, std::function<JobRunner&()> runner)
    : state_(state),
      ports_(ports),
      link_(link),
      observer_(observer),
      translation_(std::move(translation)),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      runner_(std::move(runner)) {}

JobPoller::~JobPoller() { DisarmWatch(); }

void JobPoller::SetCommandLineSettings(std::optional<Parameters> settings) {
  command_line_ = std::move(settings);
}

JobPoller::TickSettings JobPoller::LoadSettings() {
  Parameters settings;
  if (command_line_) {
    settings = *command_line_;
    settings.multi = "fals";  // a command line always selects single-job mode
    state_.Port = settings.Port;
    state_.Baud = settings.Baud;
    return {settings, JobSettingsFrom(settings)};
  }
  // Read again only when stat says it may have changed, or while a change
  // is too recent for the file system's clock to tell two edits apart.
  const std::optional<FileStamp> stamp = StampOf(options_.param_file);
  const auto now = std::chrono::system_clock::now();
  const bool same = stamp && settings_stamp_ && *stamp == *settings_stamp_ && settings_settled_;
  if (!same || !settings_) {
    settings_.reset();
    settings = ReadPollingSettings(options_.param_file);  // throws for a file that cannot be read
    settings_ = settings;
    settings_stamp_ = stamp;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp ? stamp->modified.tv_sec : 0) +
            std::chrono::nanoseconds(stamp ? stamp->modified.tv_nsec : 0)));
    settings_settled_ = stamp && now - modified > std::chrono::seconds(1);
  }
  settings = *settings_;
  // Port and Baud keep their previous values when the file lacks their keys.
  if (!settings.Port.empty()) state_.Port = settings.Port;
  if (!settings.Baud.empty()) state_.Baud = settings.Baud;
  return {settings, JobSettingsFrom(settings)};
}

void JobPoller::Tick() { RunTick(false); }

void JobPoller::RunTick(bool pickup) {
  stopped_ = false;

  ports_.view->SetProgressValue(0);  // shows empty
  // Unreadable settings are not caught: the caller ends the program.
  const TickSettings tick = LoadSettings();
  const JobSettings& settings = tick.typed;
  ports_.view->Repaint();

  Mode mode = Mode::Idle;
  if (settings.mode == JobMode::kSingleJob) mode = Mode::SingleJob;
  if (settings.mode == JobMode::kPrintManager) mode = Mode::PrintManager;
  print_manager_ = mode == Mode::PrintManager;
  if (ports_.intake != nullptr) ports_.intake->SetJobFolder(tick.texts);
  if (pickup && !print_manager_) return;
  if (watching_ && print_manager_) ArmWatch(JobFolder(settings));

  bool ends_program = false;
  if (mode == Mode::SingleJob) {
    JobOutcome outcome = JobOutcome::NoJob;
    try {
      outcome = SingleJob(settings);
    } catch (...) {
      // Not caught here either: the port is closed and the caller ends the
      // program with the failure's number and description. The job file
      // stays, since deletion comes last.
      ClosePort();
      throw;
    }
    if (outcome == JobOutcome::NotYetComplete) {
      // The single job's file is still being written: the next tick takes
      // it, on the port that start-up opened, so the port stays open.
      return;
    }
    ends_program = true;
  } else if (mode == Mode::PrintManager) {
    PrintManagerJob(settings);
  }

  // End of the tick. After the stop command within the tick, the port that
  // it opened for the reports stays open.
  if (!stopped_ || ends_program) ClosePort();
  if (ends_program && hooks_.end_program) {
    hooks_.end_program();
    return;
  }
  if (pickup_pending_ && ports_.folder_watch->Armed()) {
    ports_.loop->Post([this] { PickupTick(); });
  }
}

JobOutcome JobPoller::SingleJob(const JobSettings& settings) {
  const std::string job = LocalPath(settings.location + settings.file);
  // A job file that its writer still has open waits for the next tick.
  if (CheckComplete(job, options_.timings.settle) == Completeness::BeingWritten) {
    LogEvent("job file still being written, left for the next tick: " + job);
    return JobOutcome::NotYetComplete;
  }
  WorkingFiles files;
  files.CreateReceipt();
  files.OpenJournal();
  DeleteEndFile();
  if (!settings.converter.empty() && !RunConverter(settings.converter, job)) {
    ConverterTimedOut(job);
    return JobOutcome::ConverterTimedOut;
  }
  LogEvent("job taken: " + job);
  JobRequest request;
  request.path = job;
  request.source = JobSource::kUnattended;
  request.rule = OpenJobRule::kAsk;
  request.repeatable = EndsWithPrg(job);
  const JobRunResult result =
      runner_().Run(request, translation_(settings), observer_, [this] { return OpenPortForJob(); });
  switch (result.end) {
    case JobEnd::kPrinted:
    case JobEnd::kPrintedWithFailures:
      CountJob();
      // A programming job given in the settings stays for the next run.
      if (!EndsWithPrg(job)) DeleteHandledJob(job);
      return result.end == JobEnd::kPrinted ? JobOutcome::Printed : JobOutcome::PrintedWithFailure;
    case JobEnd::kAlreadyPrinted:
    case JobEnd::kRefused:
    case JobEnd::kSetAside:
      if (!EndsWithPrg(job)) DeleteHandledJob(job);
      return JobOutcome::Printed;
    case JobEnd::kAlreadySetAside:
      // Kept in failed/ already; the file goes, as a job set aside now.
      if (!EndsWithPrg(job)) DeleteHandledJob(job);
      return JobOutcome::Failed;
    case JobEnd::kNothingToPrint:
      // Kept in failed/: the file goes, and the program ends saying why.
      if (!EndsWithPrg(job)) DeleteHandledJob(job);
      throw Failure(failure_number::kPathFileAccess,
                    kNothingToPrintText + std::string(" [") + job + "]");
    case JobEnd::kReceiptOpen:
      throw Failure(failure_number::kPathFileAccess, kReceiptOpenText + std::string(" [") + job + "]");
    case JobEnd::kDeviceLost:
    case JobEnd::kUnanswered:
    case JobEnd::kProgramEnding:
    case JobEnd::kNoPort:
    case JobEnd::kNotStarted:
    case JobEnd::kFailed:
      break;
  }
  // Not caught: the program ends with the failure's message; the job stays.
  throw result.failure.value_or(
      Failure(failure_number::kPathFileAccess, "the job was not printed: " + job));
}

JobOutcome JobPoller::PrintManagerJob(const JobSettings& settings) {
  // A ledger that failed: first what it owes of the job it failed under.
  if (ledger_blocked_ && !CatchUpLedger()) return JobOutcome::NoJob;
  std::optional<LedgerJob> holder;
  try {
    holder = runner_().OpenReceipt();
  } catch (const std::exception& failure) {
    LedgerFailed(failure.what(), "");
    return JobOutcome::NoJob;
  }
  std::optional<std::string> found;
  try {
    // A receipt left open at the register: no job but the one that left it,
    // and that one only once it may go on.
    if (holder) {
      if (!runner_().MayContinue(*holder) || FileLength(holder->identity.path) <= 0)
        return JobOutcome::NoJob;
      found = holder->identity.path;
    } else {
      found = FindJob(settings);
    }
  } catch (const std::exception&) {
    found.reset();
  }
  if (!found) return JobOutcome::NoJob;
  const std::string job = *found;
  if (CheckComplete(job, options_.timings.settle) != Completeness::Complete) {
    return JobOutcome::NotYetComplete;
  }
  LogEvent("job taken: " + job);

  // Every step's failure is absorbed; the next step runs.
  WorkingFiles files;
  Absorb([&] { files.OpenJournal(); });
  Absorb([&] { files.CreateReceipt(); });
  Absorb([&] { DeleteEndFile(); });
  if (!settings.converter.empty()) {
    bool finished = true;
    Absorb([&] { finished = RunConverter(settings.converter, job); });
    if (!finished) {
      files.Release();
      ConverterTimedOut(job);
      return JobOutcome::ConverterTimedOut;
    }
  }
  JobRequest request;
  request.path = job;
  request.source = JobSource::kPrintManager;
  request.rule = OpenJobRule::kAsk;
  JobOutcome outcome = JobOutcome::Failed;
  JobRunResult result;
  // A job handed in by a caller carries the caller's id into the ledger.
  request.job_id = ports_.intake != nullptr ? ports_.intake->JobIdFor(job) : "";
  const std::string& job_id = request.job_id;
  if (!job_id.empty()) {
    ports_.intake->JobStarted(job_id);
    ports_.intake->SetActivity(StationActivity::kPrinting);
  }
  try {
    result =
        runner_().Run(request, translation_(settings), observer_, [this] { return OpenPortForJob(); });
  } catch (const std::exception& failure) {
    // The ledger itself failed (its file cannot be written): nothing more is
    // sent without it, and the job stays. Printing goes on by itself once a
    // ledger write succeeds again.
    files.Release();
    LedgerFailed(failure.what(), job);
    if (!job_id.empty()) TellIntake(job_id);
    return JobOutcome::Failed;
  }
  if (ledger_blocked_ && Recorded(result.end)) LedgerWritable();
  switch (result.end) {
    case JobEnd::kPrinted:
    case JobEnd::kPrintedWithFailures:
      outcome = result.end == JobEnd::kPrinted ? JobOutcome::Printed : JobOutcome::PrintedWithFailure;
      CountJob();
      Absorb([&] { DeleteHandledJob(job); });
      break;
    case JobEnd::kAlreadyPrinted:
    case JobEnd::kAlreadySetAside:
    case JobEnd::kRefused:
    case JobEnd::kNothingToPrint:
    case JobEnd::kSetAside:
      // Printed before, or kept in failed/: the file goes, uncounted.
      outcome = JobOutcome::Printed;
      Absorb([&] { DeleteHandledJob(job); });
      break;
    case JobEnd::kDeviceLost:
    case JobEnd::kUnanswered:
    case JobEnd::kProgramEnding:
    case JobEnd::kReceiptOpen:
      // Kept in place: the device went (the next ticks take it up again
      // when it is back), the register stopped answering (the operator
      // settles the receipt it left) or the program is ending; or not
      // started until the receipt left open is resolved.
      break;
    case JobEnd::kNoPort:
      // Nothing sent, the file untouched. Without its port the operator
      // starts printing again once the port is back; headless, the next
      // ticks try again.
      if (!options_.headless) StopPrinting();
      break;
    case JobEnd::kNotStarted:
    case JobEnd::kFailed:
      break;
  }
  files.Release();
  if (!job_id.empty()) TellIntake(job_id);
  RotateLedger();
  // After Cancel of the deletion's question printing has stopped, and the
  // stopped state's texts stay.
  if (!stopped_) ShowWaiting();
  // Last, so that what the station makes of the job's end (a receipt left
  // open at the register) is what the window shows.
  if (hooks_.after_job) hooks_.after_job(result, job_id);
  return outcome;
}

bool JobPoller::Recorded(JobEnd end) {
  switch (end) {
    case JobEnd::kPrinted:
    case JobEnd::kPrintedWithFailures:
    case JobEnd::kRefused:
    case JobEnd::kSetAside:
    case JobEnd::kDeviceLost:
    case JobEnd::kUnanswered:
    case JobEnd::kProgramEnding:
    case JobEnd::kNothingToPrint:
      return true;
    case JobEnd::kAlreadyPrinted:
    case JobEnd::kAlreadySetAside:
    case JobEnd::kReceiptOpen:
    case JobEnd::kNoPort:
    case JobEnd::kNotStarted:
    case JobEnd::kFailed:
      break;
  }
  return false;
}

void JobPoller::LedgerFailed(const std::string& why, const std::string& job) {
  ports_.view->SetStatus(texts::kStatusLedgerBlocked);
  ports_.view->SetTitle(texts::kTitleFailed);
  if (ledger_blocked_) return;  // said once, as long as it stands
  ledger_blocked_ = true;
  LogEvent("job ledger cannot be written (" + why + "): nothing is sent" +
               (job.empty() ? std::string() : "; job left in place: " + job) +
               "; printing goes on by itself once the ledger can be written again: " +
               kLedgerBlockedText,
           LogPriority::Error);
  if (!options_.headless)
    ports_.view->ShowMessage(std::string(kLedgerBlockedText) + "\r\n(" + why + ")", "",
                             BoxIcon::Exclamation, BoxButtons::Ok);
}

void JobPoller::LedgerWritable() {
  ledger_blocked_ = false;
  LogEvent("job ledger written again: printing goes on");
}

bool JobPoller::CatchUpLedger() {
  std::optional<JobRunResult> caught;
  try {
    caught = runner_().CatchUpLedger();
  } catch (const std::exception& failure) {
    LedgerFailed(failure.what(), "");  // quiet: said when it began
    return false;
  }
  if (!caught) return true;  // nothing was owed: the next job's first record tells
  LedgerWritable();
  const LedgerJob recorded = runner_().ledger().QueryKey(caught->key);
  if (caught->end == JobEnd::kPrinted || caught->end == JobEnd::kPrintedWithFailures) {
    CountJob();
    Absorb([&] { DeleteHandledJob(recorded.identity.path); });
  }
  if (!recorded.job_id.empty() && ports_.intake != nullptr) TellIntake(recorded.job_id);
  if (hooks_.after_job) hooks_.after_job(*caught, recorded.job_id);
  if (!stopped_) ShowWaiting();
  return true;
}

void JobPoller::RotateLedger() {
  try {
    runner_().RotateLedgerIfLarge();
  } catch (const std::exception& failure) {
    // The file stays as it was; the next job's end tries again.
    LogEvent(std::string("job ledger not rotated: ") + failure.what(), LogPriority::Warning);
  }
}

void JobPoller::TellIntake(const std::string& job_id) {
  HandedInJobs& intake = *ports_.intake;
  if (hooks_.before_answer) hooks_.before_answer();
  if (!stopped_) intake.SetActivity(StationActivity::kReady);
  intake.JobEnded(job_id, runner_().ledger().QueryById(job_id).value_or(LedgerJob{}));
}

std::optional<std::string> JobPoller::FindJob(const JobSettings& settings) const {
  const std::string location = LocalPath(settings.location);
  if (settings.defacto_job) {
    const std::string candidate = location + kDefactoJob;
    if (FileLength(candidate) > 0) return candidate;
    return std::nullopt;
  }
  const std::string file = LocalPath(settings.file);
  if (file.find("*.") != std::string::npos) {
    const auto names = SearchFiles(location + file);
    if (!names.empty()) {
      // The first name found, and no other, is examined.
      const std::string candidate = location + names.front();
      if (FileLength(candidate) > 0) return candidate;
      return std::nullopt;
    }
  }
  for (int number = 1; number <= kLastJobNumber; ++number) {
    const std::string candidate = location + file + "." + std::to_string(number);
    if (FileLength(candidate) > 0) return candidate;
  }
  return std::nullopt;
}

bool JobPoller::RunConverter(const std::string& convert2, const std::string& job_path) {
  // No shell: the converter's own words and the job path are separate
  // arguments, so a job path can never change what runs.
  std::vector<std::string> words = SplitCommand(convert2);
  if (words.empty()) throw Failure(failure_number::kFileNotFound, "converter not named");
  const std::string program = words.front();
  words.erase(words.begin());
  words.push_back(job_path);
  if (!ports_.programs->StartDetached(program, words)) {
    LogEvent("converter cannot be started: " + convert2, LogPriority::Error);
    throw Failure(failure_number::kFileNotFound, "converter cannot be started: " + convert2);
  }
  LinkClock& clock = link_.clock();
  const auto start = clock.Now();
  while (FileLength(kEndFile) <= 0) {
    if (clock.Now() - start >= options_.timings.converter_limit) return false;
    clock.SleepFor(options_.timings.converter_poll);
  }
  return true;
}

void JobPoller::ConverterTimedOut(const std::string& job) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(options_.timings.converter_limit).count();
  LogEvent("converter did not finish within " + std::to_string(seconds) +
               " s; job left unprinted: " + job,
           LogPriority::Error);
  StopPrinting();
  ports_.view->ShowMessage("Το πρόγραμμα μετατροπής δεν ολοκληρώθηκε μέσα σε " +
                               std::to_string(seconds) +
                               " δευτερόλεπτα (δεν δημιουργήθηκε το αρχείο end.txt).\r\n"
                               "Η εργασία [" +
                               job +
                               "] δεν εκτυπώθηκε και παραμένει στη θέση της.\r\n"
                               "Η εκτύπωση διακόπηκε.",
                           "", BoxIcon::Exclamation, BoxButtons::Ok);
}

bool JobPoller::OpenPortForJob() {
  if (link_.State() == SerialLink::PortState::Open && !link_.DeviceGone()) return true;
  link_.ClosePort();
  // Headless, a port that failed is tried again at every tick without a
  // message each time; the first failure was shown and logged.
  const bool quiet = options_.headless && port_failed_;
  OpenPortShown(link_, *ports_.view, state_.Port, state_.Baud, state_.LastAnswer, quiet);
  port_failed_ = link_.State() != SerialLink::PortState::Open;
  if (!port_failed_ && quiet) LogEvent("port " + state_.Port + " is back");
  return !port_failed_;
}

void JobPoller::DeleteHandledJob(const std::string& job) {
  if (!DeleteJobFile(
          job, *ports_.view, [this] { StopPrinting(); }, options_.timings.deletion, options_.remover,
          link_.clock())) {
    LogEvent("job file left in place after Cancel: " + job);
  }
}

void JobPoller::StopPrinting() {
  stopped_ = true;
  WatchJobFolder(false);
  if (hooks_.stop_printing) hooks_.stop_printing();
}

void JobPoller::CountJob() {
  state_.counter = NextJobCount(state_.counter);
  ports_.window->SetCounter(state_.counter);
  // The intake's callers read the same counter, whichever way the job came.
  if (ports_.intake != nullptr) ports_.intake->SetCounter(state_.counter);
  ++jobs_handled_;
}

void JobPoller::ShowWaiting() {
  ports_.view->SetStatus(texts::kStatusWaiting);
  ports_.view->SetTitle(texts::kTitleWaiting);
}

void JobPoller::ClosePort() { link_.ClosePort(); }

void JobPoller::Absorb(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& failure) {
    LogEvent(std::string("job step failed, going on: ") + failure.what(), LogPriority::Warning);
  }
}

// Fast pickup.

void JobPoller::WatchJobFolder(bool on) {
  watching_ = on;
  if (!on) {
    DisarmWatch();
    return;
  }
  JobSettings settings;
  try {
    settings = command_line_ ? JobSettingsFrom(*command_line_) : LoadSettings().typed;
  } catch (const std::exception&) {
    return;  // the next tick reports unreadable settings
  }
  print_manager_ = !command_line_ && settings.mode == JobMode::kPrintManager;
  if (print_manager_) ArmWatch(JobFolder(settings));
}

void JobPoller::ArmWatch(const std::string& folder) {
  ports_.folder_watch->Arm(folder, [this] { PickupTick(); });
}

void JobPoller::DisarmWatch() {
  ports_.folder_watch->Disarm();
  pickup_pending_ = false;
}

void JobPoller::PickupTick() {
  if (!watching_ || !print_manager_ || !ports_.timer1->IsActive()) return;
  HandlerScope scope(state_);
  if (!scope.entered()) {
    // Another handler runs; the tick follows when it ends (or the timer's).
    pickup_pending_ = true;
    return;
  }
  pickup_pending_ = false;
  try {
    RunTick(true);
  } catch (const std::exception& failure) {
    // Only unreadable settings get here; the timer's own tick meets them
    // again and the station ends the program with its message.
    LogEvent(std::string("pickup tick failed: ") + failure.what(), LogPriority::Error);
  }
}

}  // namespace ermolux
