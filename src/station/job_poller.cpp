#include "station/job_poller.h"

#include <QLineEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "common/failure.h"
#include "common/log.h"
#include "common/state_texts.h"
#include "link/serial_link.h"
#include "receipt/interpreter.h"
#include "settings/param_file.h"
#include "station/main_window.h"

namespace ermolux {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kReceiptFile = "receipt.txt";
constexpr const char* kJournalFile = "journal.txt";
constexpr const char* kEndFile = "end.txt";
constexpr const char* kDefactoJob = "noname.prn";
// Numbered job names run from "<file>.1" to "<file>.10".
constexpr int kLastJobNumber = 10;
// Failures that are no Failure of this system are logged under this number.
constexpr int kInternalFailure = 51;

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

// The folder that holds a path's file ("." for a name without folder).
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The job's path or pattern, whose folder the fast pickup watches.
std::string JobFolder(const Parameters& settings) {
  const std::string name = settings.defacto != "no" ? std::string(kDefactoJob) : settings.file;
  return FolderOf(LocalPath(settings.location + name));
}

bool IsWorkingFileName(const std::string& name) {
  return name == kReceiptFile || name == kJournalFile || name == kEndFile;
}

std::string FailureText(const Failure& failure) {
  return std::to_string(failure.number()) + " " + failure.description();
}

}  // namespace

JobPoller::JobPoller(MainWindow& window, SerialLink& link, Interpreter& interpreter,
                     StationHooks hooks, PollerOptions options)
    : window_(window),
      link_(link),
      interpreter_(interpreter),
      hooks_(std::move(hooks)),
      options_(std::move(options)) {}

JobPoller::~JobPoller() {
  notifier_.reset();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

void JobPoller::SetCommandLineSettings(std::optional<Parameters> settings) {
  command_line_ = std::move(settings);
}

Parameters JobPoller::LoadSettings() {
  Parameters settings;
  if (command_line_) {
    settings = *command_line_;
    settings.multi = "fals";  // a command line always selects single-job mode
    window_.Port = settings.Port;
    window_.Baud = settings.Baud;
    return settings;
  }
  settings = ReadParameters(ParamReader::Polling, options_.param_file).params;
  // Port and Baud keep their previous values when the file lacks their keys.
  if (!settings.Port.empty()) window_.Port = settings.Port;
  if (!settings.Baud.empty()) window_.Baud = settings.Baud;
  return settings;
}

void JobPoller::Tick() { RunTick(false); }

void JobPoller::RunTick(bool pickup) {
  stopped_ = false;

  window_.SetProgressValue(0);  // shows empty
  // Unreadable settings are not caught: the caller ends the program.
  const Parameters settings = LoadSettings();
  window_.Repaint();

  Mode mode = Mode::Idle;
  if (settings.multi == "fals") mode = Mode::SingleJob;
  if (settings.multi == "true") mode = Mode::PrintManager;
  print_manager_ = mode == Mode::PrintManager;
  if (pickup && !print_manager_) return;
  if (watching_ && print_manager_) ArmWatch(JobFolder(settings));

  bool ends_program = false;
  if (mode == Mode::SingleJob) {
    try {
      ends_program = SingleJob(settings);
    } catch (...) {
      // Not caught here either: the port is closed and the caller ends the
      // program with the failure's number and description. The job file
      // stays, since deletion comes last.
      ClosePort();
      throw;
    }
    if (!ends_program) {
      // The single job's file is still being written: the next tick takes
      // it, on the port that start-up opened, so the port stays open.
      return;
    }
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
  if (pickup_pending_ && notifier_) {
    QTimer::singleShot(0, notifier_.get(), [this] { PickupTick(); });
  }
}

bool JobPoller::SingleJob(const Parameters& settings) {
  const std::string job = LocalPath(settings.location + settings.file);
  // A job file that its writer still has open waits for the next tick.
  if (CheckComplete(job, options_.timings.settle) == Completeness::BeingWritten) {
    LogEvent("job file still being written, left for the next tick: " + job);
    return false;
  }
  WorkingFiles files;
  files.CreateReceipt();
  files.OpenJournal();
  DeleteEndFile();
  if (!settings.convert2.empty() && !RunConverter(settings.convert2, job)) {
    ConverterTimedOut(job);
    return true;
  }
  LogEvent("job taken: " + job);
  const auto start = Clock::now();
  const std::uint64_t commands_before = link_.CommandsSent();
  Interpret(job, settings);
  LogJobPrinted(job, start, commands_before);
  CountJob();
  // A programming job given in the settings stays for the next run.
  if (!EndsWithPrg(job)) DeleteHandledJob(job);
  return true;
}

void JobPoller::PrintManagerJob(const Parameters& settings) {
  std::optional<std::string> found;
  try {
    found = FindJob(settings);
  } catch (const std::exception&) {
    found.reset();
  }
  if (!found) return;
  const std::string job = *found;
  if (CheckComplete(job, options_.timings.settle) != Completeness::Complete) return;
  LogEvent("job taken: " + job);

  // Every step's failure is absorbed; the next step runs.
  WorkingFiles files;
  Absorb([&] { files.OpenJournal(); });
  Absorb([&] { OpenPortIfClosed(); });
  Absorb([&] { files.CreateReceipt(); });
  Absorb([&] { DeleteEndFile(); });
  if (!settings.convert2.empty()) {
    bool finished = true;
    Absorb([&] { finished = RunConverter(settings.convert2, job); });
    if (!finished) {
      files.Release();
      ConverterTimedOut(job);
      return;
    }
  }
  const auto start = Clock::now();
  const std::uint64_t commands_before = link_.CommandsSent();
  try {
    Interpret(job, settings);
    LogJobPrinted(job, start, commands_before);
  } catch (const std::exception& failure) {
    // The job is still counted and deleted; its data is kept first.
    const auto* known = dynamic_cast<const Failure*>(&failure);
    const std::string what =
        known != nullptr ? FailureText(*known) : std::to_string(kInternalFailure) + " " + failure.what();
    const auto copy = KeepFailedJob(job);
    LogEvent("job failed: " + job + ": " + what + (copy ? "; kept as " + *copy : "; no copy kept"));
  }
  CountJob();
  Absorb([&] { DeleteHandledJob(job); });
  files.Release();
  // After Cancel of the deletion's question printing has stopped, and the
  // stopped state's texts stay.
  if (!stopped_) ShowWaiting();
}

std::optional<std::string> JobPoller::FindJob(const Parameters& settings) const {
  const std::string location = LocalPath(settings.location);
  if (settings.defacto != "no") {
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
  QStringList words = QProcess::splitCommand(QString::fromLocal8Bit(convert2.c_str()).trimmed());
  if (words.isEmpty()) throw Failure(failure_number::kFileNotFound, "converter not named");
  const QString program = words.takeFirst();
  words.append(QString::fromLocal8Bit(job_path.c_str()));
  if (!QProcess::startDetached(program, words)) {
    LogEvent("converter cannot be started: " + convert2);
    throw Failure(failure_number::kFileNotFound, "converter cannot be started: " + convert2);
  }
  const auto start = Clock::now();
  while (FileLength(kEndFile) <= 0) {
    if (Clock::now() - start >= options_.timings.converter_limit) return false;
    std::this_thread::sleep_for(options_.timings.converter_poll);
  }
  return true;
}

void JobPoller::ConverterTimedOut(const std::string& job) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(options_.timings.converter_limit).count();
  LogEvent("converter did not finish within " + std::to_string(seconds) + " s; job left unprinted: " + job);
  StopPrinting();
  window_.ShowMessage("Το πρόγραμμα μετατροπής δεν ολοκληρώθηκε μέσα σε " + std::to_string(seconds) +
                          " δευτερόλεπτα (δεν δημιουργήθηκε το αρχείο end.txt).\r\n"
                          "Η εργασία [" + job + "] δεν εκτυπώθηκε και παραμένει στη θέση της.\r\n"
                          "Η εκτύπωση διακόπηκε.",
                      "", BoxIcon::Exclamation, BoxButtons::Ok);
}

void JobPoller::Interpret(const std::string& job, const Parameters& settings) {
  interpreter_.getdata(job, settings);
}

void JobPoller::LogJobPrinted(const std::string& job, Clock::time_point start,
                              std::uint64_t commands_before) {
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  LogEvent("job printed: " + job + " (" +
           JobSummary(interpreter_.LineCount(), link_.CommandsSent() - commands_before, took) + ")");
}

void JobPoller::DeleteHandledJob(const std::string& job) {
  if (!DeleteJobFile(job, window_, [this] { StopPrinting(); }, options_.timings.deletion,
                     options_.remover)) {
    LogEvent("job file left in place after Cancel: " + job);
  }
}

void JobPoller::StopPrinting() {
  stopped_ = true;
  WatchJobFolder(false);
  if (hooks_.stop_printing) hooks_.stop_printing();
}

void JobPoller::CountJob() {
  window_.receipt->setText(
      QString::fromStdString(NextJobCount(window_.receipt->text().toStdString())));
  ++jobs_handled_;
}

void JobPoller::ShowWaiting() {
  window_.SetStatus(texts::kStatusWaiting);
  window_.SetTitle(texts::kTitleWaiting);
}

void JobPoller::OpenPortIfClosed() {
  if (!link_.PortOpen()) link_.OpenPort(window_.Port, window_.Baud, window_.LastAnswer);
}

void JobPoller::ClosePort() {
  link_.ClosePort();
}

void JobPoller::Absorb(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& failure) {
    LogEvent(std::string("job step failed, going on: ") + failure.what());
  }
}

// Fast pickup.

void JobPoller::WatchJobFolder(bool on) {
  watching_ = on;
  if (!on) {
    DisarmWatch();
    return;
  }
  Parameters settings;
  try {
    settings = command_line_ ? *command_line_
                             : ReadParameters(ParamReader::Polling, options_.param_file).params;
  } catch (const std::exception&) {
    return;  // the next tick reports unreadable settings
  }
  print_manager_ = !command_line_ && settings.multi == "true";
  if (print_manager_) ArmWatch(JobFolder(settings));
}

void JobPoller::ArmWatch(const std::string& folder) {
  if (notifier_ && folder == watched_folder_) return;
  DisarmWatch();
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return;
  watch_descriptor_ =
      ::inotify_add_watch(inotify_fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  if (watch_descriptor_ < 0) {
    LogEvent("job folder cannot be watched, polling only: " + folder);
    ::close(inotify_fd_);
    inotify_fd_ = -1;
    return;
  }
  watched_folder_ = folder;
  notifier_ = std::make_unique<QSocketNotifier>(inotify_fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { OnFolderEvent(); });
}

void JobPoller::DisarmWatch() {
  if (notifier_) {
    // The watch may end inside the notifier's own signal (a pickup tick that
    // stops printing): it is switched off now and deleted later.
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  inotify_fd_ = -1;
  watch_descriptor_ = -1;
  watched_folder_.clear();
  pickup_pending_ = false;
}

void JobPoller::OnFolderEvent() {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  bool job_event = false;
  for (;;) {
    const ssize_t got = ::read(inotify_fd_, buffer.data(), buffer.size());
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      if (!IsWorkingFileName(name) && (name.empty() || name[0] != '.')) job_event = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (job_event) PickupTick();
}

void JobPoller::PickupTick() {
  if (!watching_ || !print_manager_ || !window_.Timer1->isActive()) return;
  HandlerScope scope(window_);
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
    LogEvent(std::string("pickup tick failed: ") + failure.what());
  }
}

}  // namespace ermolux
