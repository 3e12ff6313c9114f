#include "station/station.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/log.h"
#include "common/state_texts.h"
#include "common/termination.h"
#include "receipt/interpreter.h"
#include "receipt/text_prep.h"
#include "settings/param_file.h"
#include "station/command_line.h"
#include "station/error_list.h"
#include "jobfolder/inotify_watch.h"
#include "jobfolder/job_files.h"
#include "intake/job_intake.h"
#include "ledger/job_run.h"
#include "ledger/ledger.h"
#include "station/programming.h"
#include "text/code_page.h"
#include "text/code_page_converter.h"

namespace ermolux {

namespace {

constexpr const char* kSearchCommand = "KXCL";
constexpr const char* kShutdownCommand = "KX794ST";
constexpr const char* kBatchFile = "cop2erm.bat";
constexpr int kSearchAttempts = 3;  // attempts of the register search in a whole run
constexpr std::int16_t kShowFailures = 0;
// `Timer1`'s period until the start command sets one.
constexpr std::chrono::milliseconds kPollingPeriod{3000};

// Classic number of a failure that has none of its own.
constexpr int kInternalError = 51;

// A settings text (Windows-1253) as the operator reads it.
std::string Shown(const std::string& cp1253) { return Cp1253ToUtf8(cp1253); }

// "Λάθος : ", the number, CR and the description: the message that ends a
// job or the program.
std::string FailureText(const Failure& failure) {
  return "Λάθος : " + std::to_string(failure.number()) + "\r" + failure.description();
}

Failure AsFailure(const std::exception& error) { return Failure(kInternalError, error.what()); }

// The attempt counter's number; text that is not a number counts as 0.
int CounterValue(const std::string& text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "cop2erm.bat" looked up as programs started by name are: the working
// directory first, then the folders of PATH.
std::optional<std::string> FindBatchFile() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path here = fs::current_path(error) / kBatchFile;
  if (!error && fs::is_regular_file(here, error)) return here.string();
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  std::size_t begin = 0;
  while (begin <= folders.size()) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(begin, end - begin);
    begin = end + 1;
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / kBatchFile;
    if (fs::is_regular_file(candidate, error)) {
      if (candidate.is_relative()) candidate = fs::absolute(candidate, error);
      return candidate.string();
    }
  }
  return std::nullopt;
}

}  // namespace

void EndProcessNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

Station::Station(Edition edition, StationOptions options, StationPorts ports)
    : edition_(edition), options_(std::move(options)), ports_(ports) {
  if (!options_.end_program) options_.end_program = EndProcessNow;
  if (ports_.folder_watch == nullptr) {
    own_folder_watch_ = std::make_unique<InotifyFolderWatch>(*ports_.loop);
    ports_.folder_watch = own_folder_watch_.get();
  }
  OperatorView& view = *ports_.view;
  timer1_ = ports_.loop->MakeTimer(kPollingPeriod, [this] { PollingTick(); });
  timer2_ = ports_.loop->MakeTimer(std::chrono::milliseconds(0), [this] { SearchTick(); });
  if (options_.link_parts) {
    link_ = std::make_unique<SerialLink>(view, options_.link_timings, options_.link_parts());
  } else {
    link_ = std::make_unique<SerialLink>(view, options_.link_timings, options_.delay_file);
  }
  // A request to end the program (SIGTERM, SIGINT) cuts a wait for a silent
  // register short, so that the end is not held up by it.
  link_->SetCancel([] { return TerminationRequested() != 0; });
  prep_ = std::make_unique<TextPreparer>([] { return std::make_unique<PassThroughConverter>(); });
  route_ = std::make_unique<RoutedSender>(*link_);
  interpreter_ = std::make_unique<Interpreter>(
      *route_, view, *prep_, edition_, state_.LastAnswer, state_.FooterPending,
      [this] { RunReport(DailyZReport()); }, options_.vat_file);
  hooks_.start_printing = [this] { StartPrinting(); };
  hooks_.stop_printing = [this] { StopPrinting(); };
  hooks_.end_program = [this] { EndProgram(kExitNormal, "single job done"); };
  PollerOptions poller_options = options_.poller;
  poller_options.param_file = options_.param_file;
  PollerPorts poller_ports;
  poller_ports.view = ports_.view;
  poller_ports.window = ports_.window;
  poller_ports.loop = ports_.loop;
  poller_ports.folder_watch = ports_.folder_watch;
  poller_ports.programs = ports_.programs;
  poller_ports.timer1 = timer1_.get();
  poller_ports.intake = ports_.intake;
  poller_options.headless = options_.headless;
  poller_ = std::make_unique<JobPoller>(state_, poller_ports, *link_, *interpreter_, hooks_,
                                        poller_options, [this]() -> JobRunner& { return Runner(); });
}

Station::~Station() = default;

JobRunner& Station::Runner() {
  if (!runner_) {
    // The ledger lives in the working folder; failed/ beside it.
    ledger_ = std::make_unique<Ledger>(options_.ledger_file);
    const std::string folder = std::filesystem::path(options_.ledger_file).parent_path().string();
    runner_ = std::make_unique<JobRunner>(*ledger_, *route_, *ports_.view, folder.empty() ? "." : folder);
  }
  return *runner_;
}

void Station::Publish(StationActivity activity) {
  if (ports_.intake != nullptr) ports_.intake->SetActivity(activity);
}

void Station::ShowAbout() {
  HandlerScope scope(state_);
  if (ended_) return;
  ports_.window->ShowAbout();
}

void Station::OpenHelpText() {
  HandlerScope scope(state_);
  if (ended_) return;
  ports_.window->OpenHelpText();
}

void Station::BasicProgramming() {
  HandlerScope scope(state_);
  if (ended_) return;
  RunBasicProgramming(*ports_.view, hooks_, options_.param_file);
}

void Station::EndBySignal(int signal_number) {
  if (ended_) return;
  LogEvent("signal " + std::to_string(signal_number) + ": ending as the close box does");
  link_->ClosePort();
  EndProgram(128 + signal_number, "ended by a signal");
}

// ---------------------------------------------------------------- start-up

void Station::StartUp() {
  HandlerScope scope(state_);
  if (ended_) return;

  // 1. Settings: the command line, or param.ini.
  Parameters settings;
  if (!options_.command_line.empty()) {
    std::optional<Parameters> accepted = AcceptCommandLine(options_.command_line);
    if (!accepted) {
      LogEvent("command line not usable: " + options_.command_line, LogPriority::Error);
      exitprg("false");
      return;
    }
    settings = *accepted;
    command_line_settings_ = settings;
    poller_->SetCommandLineSettings(settings);
    LogEvent("settings from the command line");
  } else {
    try {
      ParamReadResult read = ReadParameters(ParamReader::StartUp, options_.param_file);
      settings = read.params;
      if (read.auto_start) state_.AutoStar = -1;
    } catch (const Failure& failure) {
      EndWithMessage(failure, kExitFailure);
      return;
    }
  }
  state_.Port = settings.Port;
  state_.Baud = settings.Baud;

  // 2. The value fields.
  FillValueFields(settings);

  // 3. From here on an unexpected failure leads into the parameters dialog.
  try {
    // 4. The port; the program ends when it cannot be opened.
    if (!link_->PortOpen()) link_->OpenPort(state_.Port, state_.Baud, state_.LastAnswer);
    if (link_->LastError() != 0) {
      EndProgram(kExitFailure, "the port " + state_.Port + " cannot be opened");
      return;
    }
    if (options_.fault_probe) options_.fault_probe(kStartUpStep);
    // 5, 6. The search texts and timers.
    ShowSearching();
    ports_.window->SetEnabled(Control::StartButton, false);
    ports_.window->SetEnabled(Control::StopButton, false);
    timer2_->SetInterval(options_.search_period);
    timer2_->Start();
    timer1_->Stop();
    // 7. With a command line the unattended job follows at once.
    if (command_line_settings_) UnattendedJob(*command_line_settings_);
  } catch (const Failure& failure) {
    RecoverIntoParameters(FailureText(failure));
  } catch (const std::exception& error) {
    RecoverIntoParameters(FailureText(AsFailure(error)));
  }
}

void Station::FillValueFields(const Parameters& settings) {
  ValueFields fields;
  fields.port = Shown(settings.Port);
  fields.baud = Shown(settings.Baud);
  fields.file = Shown(settings.file + " @Path : " + settings.location);
  fields.ecr = Shown(settings.ecrt);
  fields.description = settings.descpr == "true" ? "Να Εκτυπώνεται" : "Να ΜΗΝ Εκτυπώνεται";
  fields.comments = settings.comment == "fals" ? "Οχι" : "Nαι";
  if (settings.curr == "0" || settings.curr == "1") {
    fields.currency = "Κύριο Νόμισμα";
  } else if (settings.curr == "2") {
    fields.currency = "Δευτερεύων Νομισμα";
  }
  ports_.window->ShowValueFields(fields);
}

void Station::ShowSearching() {
  Publish(StationActivity::kOffline);
  ports_.view->SetStatus(texts::kStatusSearching);
  ports_.view->SetTitle(texts::kTitleSearching);
  ports_.view->SetVisible(true);
}

void Station::ShowReady() {
  OperatorView& view = *ports_.view;
  Publish(StationActivity::kStopped);
  view.SetStatus(texts::kStatusReady);
  view.SetTitle(texts::kTitleReady);
  ports_.window->SetEnabled(Control::StartButton, true);
  ports_.window->SetStartDefault(true);
  timer2_->Stop();
  ports_.window->SetEnabled(Control::ReportsMenu, true);
}

// ------------------------------------------------------------ unattended job

void Station::UnattendedJob(const Parameters& settings) {
  timer2_->Stop();
  if (!FindRegisterUnattended()) return;  // the program ended during the search
  ShowReady();
  const std::string job_path = LocalPath(settings.file);
  const UnattendedRun run = RunUnattendedJob(job_path, settings);
  if (ended_) return;
  // A request to end came during the job: it ends as the signal says, now
  // that the receipt is closed or the wait for a silent register was cut.
  if (const int signal_number = TerminationRequested(); signal_number != 0) {
    EndBySignal(signal_number);
    return;
  }
  if (run.status == kExitNormal) {
    MainWindowEnds();
    return;
  }
  if (run.failure && run.outcome == JobOutcome::Failed && !run.told) {
    ports_.view->ShowMessage(FailureText(*run.failure), "", BoxIcon::Error, BoxButtons::Ok);
    LogEvent("unattended job failed: " + job_path + ": " + FailureText(*run.failure), LogPriority::Error);
  }
  link_->ClosePort();
  EndProgram(run.status, run.status == kExitPrintedWithFailures ? "the unattended job printed with failures"
                         : run.status == kExitInterrupted     ? "the unattended job was interrupted and kept"
                                                              : "the unattended job failed");
}

bool Station::FindRegisterUnattended() {
  // No limit on the attempts. Between them the window's events run, so that
  // the close box and SIGTERM can end the search.
  LogEvent("unattended job: looking for the register on " + state_.Port);
  for (;;) {
    LinkClock& clock = link_->clock();
    const auto next_attempt = clock.Now() + options_.unattended_search_interval;
    link_->SendCommand(kSearchCommand, state_.LastAnswer, kShowFailures);
    if (ended_) return false;
    if (link_->LastError() == 0) return true;
    do {
      ports_.view->ProcessEvents();
      if (ended_) return false;
      clock.SleepFor(std::chrono::milliseconds(10));
    } while (clock.Now() < next_attempt);
  }
}

Station::UnattendedRun Station::RunUnattendedJob(const std::string& job_path,
                                                 const Parameters& settings) {
  UnattendedRun run;
  try {
    LogEvent("unattended job taken: " + job_path);
    JobSteps steps;
    // The search opened the port; a device gone since shows in the job.
    steps.open_port = [this] { return link_->State() == SerialLink::PortState::Open; };
    steps.interpret = [&] { interpreter_->getdata(job_path, settings); };
    // A programming file is meant to be sent again whenever it is given.
    steps.repeatable = EndsWithPrg(job_path);
    const JobRunResult result = Runner().Run(job_path, JobSource::kUnattended, OpenJobRule::kSetAside, steps);
    if (ended_) return run;
    run.status = ExitStatusFor(result);
    run.failure = result.failure;
    switch (result.end) {
      case JobEnd::kPrinted:
      case JobEnd::kPrintedWithFailures:
      case JobEnd::kAlreadyPrinted:
      case JobEnd::kSetAside: {
        run.outcome = result.end == JobEnd::kPrinted || result.end == JobEnd::kAlreadyPrinted
                          ? JobOutcome::Printed
                          : JobOutcome::PrintedWithFailure;
        const bool deleted = DeleteJobFile(job_path, *ports_.view, hooks_.stop_printing,
                                           options_.poller.timings.deletion, options_.poller.remover,
                                           link_->clock());
        if (ended_) return run;
        if (!deleted) LogEvent("unattended job's file stays: " + job_path, LogPriority::Warning);
        if (result.end == JobEnd::kPrinted)
          LogEvent("unattended job printed: " + job_path + " (" + std::to_string(result.commands) + " commands)");
        break;
      }
      case JobEnd::kInterrupted:
        run.outcome = JobOutcome::Failed;
        break;
      case JobEnd::kNotStarted:
      case JobEnd::kFailed:
        run.outcome = JobOutcome::Failed;
        if (!run.failure) run.failure = Failure(failure_number::kPathFileAccess, "the job was not started");
        break;
    }
    run.told = Runner().ToldInLastRun();
  } catch (const Failure& failure) {
    run.failure = failure;
  } catch (const std::exception& error) {
    run.failure = AsFailure(error);
  }
  return run;
}

// --------------------------------------------------------- register search

void Station::SearchTick() {
  HandlerScope scope(state_);
  if (!scope.entered() || ended_) return;
  StationState& s = state_;
  OperatorView& view = *ports_.view;

  const int attempt = CounterValue(s.Timer2Tag) + 1;
  s.Timer2Tag = std::to_string(attempt);
  if (attempt > kSearchAttempts) {
    timer2_->Stop();
    return;
  }

  if (!link_->PortOpen()) link_->OpenPort(s.Port, s.Baud, s.LastAnswer);
  if (ended_) return;
  ports_.window->SetEnabled(Control::ReportsMenu, false);
  view.SetVisible(true);
  ports_.window->SetEnabled(Control::StartButton, false);
  link_->SendCommand(kSearchCommand, s.LastAnswer, kShowFailures);
  if (ended_) return;

  if (link_->LastError() != 0) {
    LogEvent("register search: attempt " + s.Timer2Tag + "/3 failed", LogPriority::Warning);
    view.SetStatus(std::string(texts::kStatusOffline) + "\r\n" + texts::kStatusAttempt +
                   s.Timer2Tag + "/3");
    view.SetTitle(texts::kTitleFailed);
    Publish(StationActivity::kOffline);
    ports_.window->SetEnabled(Control::StartButton, false);
    ports_.window->SetStartDefault(false);
    return;
  }
  LogEvent("register found at attempt " + s.Timer2Tag);
  ShowReady();
  if (s.AutoStar != 0) StartPrinting();
}

// ------------------------------------------------------- start and stop

void Station::StartPrinting() {
  HandlerScope scope(state_);
  if (ended_) return;
  try {
    // With a command line the period stays as it was (3000 ms).
    if (options_.command_line.empty()) timer1_->SetInterval(options_.polling_period);
    // Callers' ids known to the ledger are known to the intake before it
    // takes a job: a repeated id never prints twice.
    if (ports_.intake != nullptr) {
      ports_.intake->Seed(Runner().ledger());
      // Where jobs go, before the first tick reads the settings again.
      try {
        ports_.intake->SetJobFolder(ReadParameters(ParamReader::Polling, options_.param_file).params);
      } catch (const Failure&) {
        // The first tick meets the unreadable settings itself.
      }
    }
    timer1_->Start();
    ports_.window->SetEnabled(Control::StartButton, false);
    ports_.window->SetEnabled(Control::StopButton, true);
    if (EndsWithBacktick(options_.command_line)) StartBatchFile();
  } catch (const Failure& failure) {
    EndWithMessage(failure, kExitFailure);
    return;
  }
  ShowPrintingState();
  if (ended_) return;
  poller_->WatchJobFolder(true);
  Publish(StationActivity::kReady);
  LogEvent("printing started");
}

void Station::StartBatchFile() {
  std::optional<std::string> batch = FindBatchFile();
  if (!batch) {
    throw Failure(failure_number::kFileNotFound, std::string("File not found: ") + kBatchFile);
  }
  // Run by sh with the file's path as its only argument: no shell reads
  // anything that came from outside.
  if (!ports_.programs->StartDetached("sh", {*batch})) {
    throw Failure(failure_number::kFileNotFound, std::string("Cannot start sh for ") + kBatchFile);
  }
  LogEvent(std::string("started ") + kBatchFile);
}

void Station::ShowPrintingState() {
  for (;;) {
    try {
      if (options_.fault_probe) options_.fault_probe(kPrintingStateStep);
      ports_.view->SetStatus(texts::kStatusWaiting);
      ports_.view->SetTitle(texts::kTitleWaiting);
      ports_.window->SetEnabled(Control::ReportsMenu, false);
      ports_.window->SetEnabled(Control::SettingsMenu, false);
      return;
    } catch (const Failure& failure) {
      if (failure.number() == failure_number::kPermissionDenied ||
          failure.number() == failure_number::kPathFileAccess) {
        continue;  // tried again
      }
      // The number, then the lines of error.lst that explain it.
      ports_.window->DrawLine(std::to_string(failure.number()));
      LogEvent("printing state failed: " + FailureText(failure), LogPriority::Error);
      for (const std::string& line : ErrorListLines(failure.number())) {
        ports_.window->DrawLine(Shown(line));
        LogEvent(Cp1253ToUtf8(line), LogPriority::Error);
      }
      EndProgram(kExitFailure, "the printing state could not be shown");
      return;
    }
  }
}

void Station::StopPrinting() {
  HandlerScope scope(state_);
  if (ended_) return;
  timer1_->Stop();
  poller_->WatchJobFolder(false);
  Publish(StationActivity::kStopped);
  if (!link_->PortOpen()) link_->OpenPort(state_.Port, state_.Baud, state_.LastAnswer);
  if (ended_) return;
  ports_.window->SetEnabled(Control::StopButton, false);
  ports_.window->SetEnabled(Control::StartButton, true);
  ports_.view->SetStatus(texts::kStatusStopped);
  ports_.view->SetTitle(texts::kTitleStopped);
  ports_.window->SetEnabled(Control::ReportsMenu, true);
  ports_.window->SetEnabled(Control::SettingsMenu, true);
  LogEvent("printing stopped");
}

void Station::PollingTick() {
  HandlerScope scope(state_);
  if (!scope.entered() || ended_) return;
  try {
    poller_->Tick();
  } catch (const Failure& failure) {
    EndWithMessage(failure, kExitFailure);
  } catch (const std::exception& error) {
    EndWithMessage(AsFailure(error), kExitFailure);
  }
}

// ---------------------------------------------------------------- reports

void Station::RunReport(const ReportEntry& entry) {
  HandlerScope scope(state_);
  if (ended_) return;
  OperatorView& view = *ports_.view;
  ports_.window->SetEnabled(Control::StartButton, false);
  // The daily Z report inside a job is part of the job's printing.
  const bool from_menu = !timer1_->IsActive();
  if (from_menu) Publish(StationActivity::kBusy);
  view.SetStatus(entry.waiting);
  view.Repaint();
  LogEvent(std::string("report ") + entry.name + ": " + entry.command);
  // Through the route: a daily Z record inside a job is one of the job's
  // commands, recorded in its ledger like the others.
  route_->SendCommand(entry.command, state_.LastAnswer, kShowFailures);
  if (ended_) return;
  ports_.window->SetEnabled(Control::StartButton, true);
  if (from_menu) Publish(StationActivity::kStopped);
  view.SetStatus(texts::kStatusReportDone);
  view.SetTitle(texts::kTitleReady);
}

// --------------------------------------------------------------- shutdown

void Station::ShutdownEntry() {
  HandlerScope scope(state_);
  if (ended_) return;
  if (!link_->PortOpen()) link_->OpenPort(state_.Port, state_.Baud, state_.LastAnswer);
  if (ended_) return;
  link_->SendCommand(kShutdownCommand, state_.LastAnswer, kShowFailures);
  link_->ClosePort();
  MainWindowEnds();
}

void Station::MainWindowEnds() {
  if (ended_) return;
  link_->ClosePort();
  EndProgram(kExitNormal, "main window closed");
}

void Station::exitprg(const std::string& /*multi*/) {
  ports_.window->ClearDrawnText();
  EndProgram(kExitBadCommandLine, "command line not usable");
}

void Station::EndWithMessage(const Failure& failure, int status) {
  if (ended_) return;
  LogEvent("failure: " + FailureText(failure), LogPriority::Error);
  ports_.view->ShowMessage(FailureText(failure), "", BoxIcon::Error, BoxButtons::Ok);
  EndProgram(status, "failure " + std::to_string(failure.number()));
}

void Station::EndProgram(int status, const std::string& reason) {
  if (ended_) return;
  ended_ = true;
  exit_status_ = status;
  Publish(StationActivity::kEnded);
  LogEvent("program ends (" + reason + "), status " + std::to_string(status));
  timer1_->Stop();
  timer2_->Stop();
  poller_->WatchJobFolder(false);
  // The port's exclusive use is the terminal's, not the descriptor's: the
  // process's end would not lift it while another holder keeps the terminal,
  // and the next start could not open the port. Closing sends nothing.
  link_->ClosePort();
  // Every other window of the program goes with the main window.
  ports_.window->CloseAll();
  options_.end_program(status);
}

// ------------------------------------------------------- parameters dialog

void Station::OpenParameters() {
  HandlerScope scope(state_);
  if (ended_) return;
  ParametersDialogHooks hooks;
  hooks.view = ports_.view;
  hooks.timer2_off = [this] {
    timer2_->Stop();
    Publish(StationActivity::kBusy);
  };
  hooks.timer2_on = [this] {
    if (!ended_) timer2_->Start();
    Publish(StationActivity::kOffline);
  };
  // A save closes the main window, which ends the program.
  hooks.end_program = [this] { MainWindowEnds(); };
  hooks.fatal = [this](const Failure& failure) { EndWithMessage(failure, kExitFailure); };
  // The dialog's save and restore are handlers too: no tick inside their boxes.
  hooks.as_handler = [this](const std::function<void()>& body) {
    HandlerScope action_scope(state_);
    body();
  };
  hooks.param_file = options_.param_file;
  hooks.vat_file = options_.vat_file;
  ports_.window->OpenParameters(hooks);
}

void Station::RecoverIntoParameters(const std::string& what) {
  if (ended_) return;
  LogEvent("start-up failure, opening the parameters dialog: " + what, LogPriority::Error);
  timer1_->Stop();
  ports_.view->SetVisible(false);
  // The search that follows the dialog brings the main window back; a
  // failure before start-up gave `Timer2` its period would leave it without
  // one (a timer that never fires) and the window hidden for good.
  timer2_->SetInterval(options_.search_period);
  OpenParameters();
}

}  // namespace ermolux
