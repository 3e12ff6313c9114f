#include "station/station.h"

#include <algorithm>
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
#include "receipt/plan_check.h"
#include "receipt/translator.h"
#include "settings/settings_check.h"
#include "receipt/text_prep.h"
#include "settings/param_file.h"
#include "station/command_line.h"
#include "station/error_list.h"
#include "jobfolder/inotify_watch.h"
#include "jobfolder/job_files.h"
#include "intake/job_intake.h"
#include "ledger/job_runner.h"
#include "ledger/ledger.h"
#include "station/presented_link.h"
#include "station/job_presenter.h"
#include "common/station_metrics.h"
#include "common/regular_file.h"
#include "link/exchange_trace.h"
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
  if (notifier_.alive_interval().count() > 0) {
    alive_timer_ = ports_.loop->MakeTimer(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              notifier_.alive_interval()),
                                          [this] { notifier_.Alive(); });
    alive_timer_->Start();
  }
  if (options_.link_parts) {
    link_ = std::make_unique<SerialLink>(options_.link_timings, options_.link_parts());
  } else {
    link_ = std::make_unique<SerialLink>(options_.link_timings, options_.delay_file);
  }
  // A request to end the program (SIGTERM, SIGINT) cuts a wait for a silent
  // register short, so that the end is not held up by it.
  link_->SetCancel([this] { return TerminationRequested() != 0 || end_requested_.load(); });
  prep_ = std::make_unique<TextPreparer>([] { return std::make_unique<PassThroughConverter>(); });
  presented_ = std::make_unique<PresentedLink>(*link_, view);
  JobPresenter::Hooks presenter_hooks;
  presenter_hooks.before_daily_z = [this] { ReportBegins(DailyZReport()); };
  presenter_hooks.after_daily_z = [this] { ReportEnds(); };
  presenter_hooks.command_done = [this](const ExchangeOutcome& outcome) {
    notifier_.Alive();
    if (ports_.metrics == nullptr) return;
    CommandResult result = CommandResult::kAcknowledged;
    if (outcome.result == ExchangeResult::kRefused) result = CommandResult::kRefused;
    if (outcome.result == ExchangeResult::kUnanswered) result = CommandResult::kUnanswered;
    if (outcome.result == ExchangeResult::kAcknowledged || outcome.result == ExchangeResult::kRefused ||
        outcome.result == ExchangeResult::kUnanswered)
      ports_.metrics->CommandDone(result, outcome.round_trip);
  };
  presenter_ = std::make_unique<JobPresenter>(view, state_.LastAnswer, std::move(presenter_hooks));
  hooks_.start_printing = [this] { StartPrinting(); };
  hooks_.stop_printing = [this] { StopPrinting(); };
  hooks_.end_program = [this] { EndProgram(kExitNormal, "single job done"); };
  hooks_.before_answer = [this] { TellIntakeOpenReceipt(OpenReceipt()); };
  hooks_.after_job = [this](const JobRunResult& result, const std::string& job_id) {
    // The desk counts the jobs it handed in; the folder's are counted here.
    if (ports_.metrics != nullptr && job_id.empty()) {
      const char* outcome = nullptr;
      switch (result.end) {
        case JobEnd::kPrinted:
          outcome = "printed";
          break;
        case JobEnd::kPrintedWithFailures:
          outcome = "printed with failures";
          break;
        case JobEnd::kSetAside:
        case JobEnd::kNothingToPrint:
          outcome = "set aside";
          break;
        case JobEnd::kRefused:
          outcome = "refused";
          break;
        case JobEnd::kDeviceLost:
        case JobEnd::kUnanswered:
        case JobEnd::kProgramEnding:
          outcome = "interrupted";
          break;
        default:
          break;
      }
      if (outcome != nullptr)
        ports_.metrics->JobEnded(StationMetrics::Source::kFolder, outcome,
                                 std::chrono::system_clock::now());
    }
    // The desk lists the folder's jobs beside its own (the station page).
    if (ports_.intake != nullptr && job_id.empty() && !result.key.empty())
      ports_.intake->JobEnded("", Runner().ledger().QueryKey(result.key));
    ReceiptStateChanged();
  };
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
  poller_ = std::make_unique<JobPoller>(
      state_, poller_ports, *link_, *presenter_,
      [this](const JobSettings& settings) { return Translation(settings); }, hooks_, poller_options,
      [this]() -> JobRunner& { return Runner(); });
}

Station::~Station() = default;

JobRunner& Station::Runner() {
  if (!runner_) {
    // The ledger lives in the working folder; failed/ beside it.
    ledger_ = std::make_unique<Ledger>(options_.ledger_file);
    const std::string folder = std::filesystem::path(options_.ledger_file).parent_path().string();
    runner_ = std::make_unique<JobRunner>(*ledger_, *link_, folder.empty() ? "." : folder);
  }
  return *runner_;
}

JobTranslation Station::Translation(const JobSettings& settings) {
  return [this, settings](std::string_view bytes) {
    // vats.dat as it is when the job starts; a sale that would be dropped
    // refuses the whole job.
    VatRates rates{};
    const std::optional<std::string> vat_problem = VatFileProblem(options_.vat_file, rates);
    Plan plan = Translate(bytes, settings, rates, edition_, *prep_, EncodingFromEnvironment());
    RefuseDroppedSales(plan, bytes, settings, vat_problem);
    return plan;
  };
}

void Station::Publish(StationActivity activity) {
  activity_ = activity;
  if (ports_.intake != nullptr) ports_.intake->SetActivity(activity);
  std::string status;
  switch (activity) {
    case StationActivity::kStarting:
      status = "starting";
      break;
    case StationActivity::kOffline:
      status = "looking for the register on " + state_.Port;
      break;
    case StationActivity::kStopped:
      status = "the register answers; printing is stopped";
      break;
    case StationActivity::kReady:
      status = "printing: waiting for jobs";
      break;
    case StationActivity::kPrinting:
      status = "printing a job";
      break;
    case StationActivity::kBusy:
      status = "busy: a report, the settings or programming";
      break;
    case StationActivity::kEnded:
      status = "ending";
      break;
  }
  notifier_.Status(status);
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

  if (options_.settings_first && !command_line_settings_) {
    LogEvent("start-up: the parameters dialog first");
    ports_.view->SetVisible(true);
    timer2_->SetInterval(options_.search_period);
    OpenParameters();
    return;
  }

  // 3. From here on an unexpected failure leads into the parameters dialog.
  try {
    // 4. The port; the program ends when it cannot be opened.
    std::int16_t opened = 0;
    if (!link_->PortOpen())
      opened = OpenPortShown(*link_, *ports_.view, state_.Port, state_.Baud, state_.LastAnswer);
    if (opened != 0) {
      // A headless service has nobody to fix the port: the search tries it
      // again and again (quietly), as it does a register that is switched off.
      if (!options_.headless || command_line_settings_) {
        EndProgram(kExitFailure, "the port " + state_.Port + " cannot be opened");
        return;
      }
      port_failure_told_ = true;
      link_->ClosePort();
    }
    if (options_.fault_probe) options_.fault_probe(kStartUpStep);
    // 5, 6. The search texts and timers.
    ShowSearching();
    ports_.window->SetEnabled(Control::StartButton, false);
    ports_.window->SetEnabled(Control::StopButton, false);
    timer2_->SetInterval(options_.search_period);
    timer2_->Start();
    timer1_->Stop();
    notifier_.Ready();
    // 7. With a command line the unattended job follows at once.
    if (command_line_settings_) UnattendedJob(*command_line_settings_);
  } catch (const Failure& failure) {
    RecoverIntoParameters(FailureBoxText(failure));
  } catch (const std::exception& error) {
    RecoverIntoParameters(FailureBoxText(AsFailure(error)));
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
  if (ports_.intake != nullptr) ports_.intake->SetStationInfo(StationInfo{settings.Port, settings.ecrt});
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
  SeedIntake();
  // A receipt an earlier run left open is told, and offered, once the
  // register answers; an unattended job meets it before the search.
  if (!command_line_settings_) ReceiptStateChanged();
}

// ------------------------------------------------------------ unattended job

void Station::UnattendedJob(const Parameters& settings) {
  timer2_->Stop();
  // A receipt left open at the register by an earlier job: nothing of this
  // job may go into it, not even the search's command. The job that holds
  // it goes on once the operator said so (the search follows that word).
  const std::string job_path = LocalPath(settings.file);
  if (const std::optional<LedgerJob> holder = OpenReceipt();
      holder && !(holder->identity.path == job_path && Runner().MayContinue(*holder))) {
    const std::string text = ReceiptOpenText(*holder);
    LogEvent("unattended job not started: the receipt of " + holder->identity.path +
                 " is open at the register",
             LogPriority::Error);
    ports_.view->ShowMessage(text, "", BoxIcon::Error, BoxButtons::Ok);
    link_->ClosePort();
    EndProgram(kExitReceiptOpen, "a receipt is open at the register");
    return;
  }
  if (!FindRegisterUnattended()) return;  // the program ended during the search
  ShowReady();
  const UnattendedRun run = RunUnattendedJob(job_path, settings);
  if (ended_) return;
  // A request to end came during the job. A job that reached its end (its
  // receipt closed) ends with its own status, so that a host that retries
  // on a failure does not print it again; one the signal stopped ends as
  // the signal says.
  if (const int signal_number = TerminationRequested(); signal_number != 0) {
    if (run.status != kExitNormal && run.status != kExitPrintedWithFailures) {
      EndBySignal(signal_number);
      return;
    }
    LogEvent("signal " + std::to_string(signal_number) +
             " came while the unattended job was sent; it was sent to its end: status " +
             std::to_string(run.status));
  }
  if (run.status == kExitNormal) {
    MainWindowEnds();
    return;
  }
  if (run.failure && run.outcome == JobOutcome::Failed && !run.told) {
    ports_.view->ShowMessage(FailureBoxText(*run.failure), "", BoxIcon::Error, BoxButtons::Ok);
    LogEvent("unattended job failed: " + job_path + ": " + FailureBoxText(*run.failure),
             LogPriority::Error);
  }
  link_->ClosePort();
  EndProgram(run.status, run.status == kExitPrintedWithFailures
                             ? "the unattended job printed with failures"
                         : run.status == kExitInterrupted
                             ? "the unattended job was interrupted and kept, or set aside"
                         : run.status == kExitReceiptOpen ? "a receipt is open at the register"
                                                          : "the unattended job failed");
}

bool Station::FindRegisterUnattended() {
  // No limit on the attempts. Between them the station looks for a request
  // to end (SIGTERM, SIGINT, the close box), so that either ends the search.
  LogEvent("unattended job: looking for the register on " + state_.Port);
  for (;;) {
    LinkClock& clock = link_->clock();
    const auto next_attempt = clock.Now() + options_.unattended_search_interval;
    presented_->SendCommand(kSearchCommand, state_.LastAnswer, kShowFailures);
    if (ended_) return false;
    if (presented_->LastError() == 0) return true;
    do {
      if (const int signal_number = TerminationRequested(); signal_number != 0) {
        EndBySignal(signal_number);
        return false;
      }
      if (end_requested_) {
        MainWindowEnds();
        return false;
      }
      clock.SleepFor(std::chrono::milliseconds(10));
    } while (clock.Now() < next_attempt);
  }
}

Station::UnattendedRun Station::RunUnattendedJob(const std::string& job_path,
                                                 const Parameters& settings) {
  UnattendedRun run;
  try {
    LogEvent("unattended job taken: " + job_path);
    JobRequest request;
    request.path = job_path;
    request.source = JobSource::kUnattended;
    request.rule = OpenJobRule::kSetAside;
    request.command_line = options_.command_line;
    // A programming file is meant to be sent again whenever it is given.
    request.repeatable = EndsWithPrg(job_path);
    // The search opened the port; a device gone since shows in the job.
    const JobRunResult result =
        Runner().Run(request, Translation(JobSettingsFrom(settings)), *presenter_,
                     [this] { return link_->State() == SerialLink::PortState::Open; });
    if (ended_) return run;
    run.status = ExitStatusFor(result.end);
    run.failure = result.failure;
    switch (result.end) {
      case JobEnd::kPrinted:
      case JobEnd::kPrintedWithFailures:
      case JobEnd::kAlreadyPrinted:
      case JobEnd::kRefused:
      case JobEnd::kNothingToPrint:
      case JobEnd::kSetAside: {
        run.outcome = result.end == JobEnd::kPrinted || result.end == JobEnd::kAlreadyPrinted
                          ? JobOutcome::Printed
                          : JobOutcome::PrintedWithFailure;
        const bool deleted =
            DeleteJobFile(job_path, *ports_.view, hooks_.stop_printing, options_.poller.timings.deletion,
                          options_.poller.remover, link_->clock());
        if (ended_) return run;
        if (!deleted) LogEvent("unattended job's file stays: " + job_path, LogPriority::Warning);
        if (result.end == JobEnd::kPrinted)
          LogEvent("unattended job printed: " + job_path + " (" + std::to_string(result.commands) +
                   " commands)");
        break;
      }
      case JobEnd::kDeviceLost:
      case JobEnd::kUnanswered:
      case JobEnd::kProgramEnding:
      case JobEnd::kAlreadySetAside:  // its copy is in failed/; the file stays where the host put it
        run.outcome = JobOutcome::Failed;
        break;
      case JobEnd::kReceiptOpen:
        run.outcome = JobOutcome::Failed;
        run.failure = Failure(failure_number::kPathFileAccess, kReceiptOpenText);
        break;
      case JobEnd::kNoPort:
      case JobEnd::kNotStarted:
      case JobEnd::kFailed:
        run.outcome = JobOutcome::Failed;
        if (!run.failure)
          run.failure = Failure(failure_number::kPathFileAccess, "the job was not started");
        break;
    }
    run.told = result.told;
  } catch (const Failure& failure) {
    LedgerFailed(run, failure);
  } catch (const std::exception& error) {
    LedgerFailed(run, AsFailure(error));
  }
  return run;
}

void Station::LedgerFailed(UnattendedRun& run, const Failure& failure) {
  // The job ledger cannot be read or written: the job file stays. When
  // commands went out before it failed, the job is interrupted and kept.
  const bool sent = runner_ && runner_->LedgerBehind();
  run.status = sent ? kExitInterrupted : kExitFailure;
  run.failure =
      Failure(failure.number(),
              std::string("Το βιβλίο εργασιών (ledger.log) δεν μπορεί να γραφτεί (") +
                  failure.description() +
                  (sent ? "): η εργασία σταμάτησε και το αρχείο της έμεινε στη θέση του."
                        : "): δεν στάλθηκε τίποτα και το αρχείο της εργασίας έμεινε στη θέση του."));
}

// ------------------------------------------------ a receipt left open

std::optional<LedgerJob> Station::OpenReceipt() {
  try {
    return Runner().OpenReceipt();
  } catch (const std::exception& failure) {
    LogEvent(std::string("job ledger cannot be read: ") + failure.what(), LogPriority::Error);
    return std::nullopt;
  }
}

std::vector<std::string> Station::HolderCommands(const LedgerJob& holder) {
  try {
    const RegularFile file = ReadRegularFile(holder.identity.path, Links::kRefuse);
    if (Sha256Hex(file.bytes) != holder.identity.sha256) return {};
    Parameters settings;
    if (command_line_settings_) {
      settings = *command_line_settings_;
    } else {
      settings = ReadParameters(ParamReader::Polling, options_.param_file).params;
    }
    const Plan plan = Translation(JobSettingsFrom(settings))(file.bytes);
    std::vector<std::string> commands;
    for (const PlannedCommand& command : plan.commands) commands.push_back(command.bytes);
    return commands;
  } catch (const std::exception&) {
    return {};  // the numbers alone are told
  }
}

std::string Station::ReceiptOpenText(const LedgerJob& holder) {
  const std::vector<std::string> commands = HolderCommands(holder);
  auto shown = [&](int number) {
    std::string text = std::to_string(number);
    if (number >= 1 && static_cast<std::size_t>(number) <= commands.size())
      text += " «" + RegisterTextToGreek(commands[static_cast<std::size_t>(number) - 1]) + "»";
    return text;
  };
  std::string text =
      "Η απόδειξη της εργασίας [" + holder.identity.path + "] έμεινε ανοιχτή στην ταμειακή.\r";
  text += "Η ταμειακή επιβεβαίωσε " + std::to_string(holder.acknowledged) +
          (holder.acknowledged == 1 ? " εντολή" : " εντολές") + " της εργασίας";
  int last = 0;
  for (int n = holder.LastSent(); n >= 1 && last == 0; --n)
    if (holder.Acknowledged(n)) last = n;
  if (last != 0) text += " (τελευταία η εντολή " + shown(last) + ")";
  text += ".\r";
  if (holder.in_flight != 0)
    text += "Η εντολή " + shown(holder.in_flight) +
            " στάλθηκε χωρίς να είναι γνωστό αν την εκτέλεσε η ταμειακή.\r";
  if (holder.MayHaveLostRecords())
    text +=
        "Ο υπολογιστής ξεκίνησε ξανά πριν τελειώσει η εργασία: οι τελευταίες εγγραφές της μπορεί να "
        "χάθηκαν. Ελέγξτε την απόδειξη στην ταμειακή και δηλώστε την ταχτοποιημένη.\r";
  text += "Καμία άλλη εργασία δεν στέλνεται πριν ταχτοποιηθεί αυτή η απόδειξη.";
  return text;
}

ermolux::OpenReceipt Station::OpenReceiptTold(const LedgerJob& holder) {
  ermolux::OpenReceipt told;
  told.job = holder.identity.path;
  told.id = holder.job_id;
  told.acknowledged = holder.acknowledged;
  for (int n = holder.LastSent(); n >= 1 && told.last_acknowledged == 0; --n)
    if (holder.Acknowledged(n)) told.last_acknowledged = n;
  told.in_flight = holder.in_flight;
  const std::vector<std::string> commands = HolderCommands(holder);
  auto text_of = [&](int number) {
    if (number < 1 || static_cast<std::size_t>(number) > commands.size()) return std::string();
    return RegisterTextToGreek(commands[static_cast<std::size_t>(number) - 1]);
  };
  told.last_acknowledged_text = text_of(told.last_acknowledged);
  told.in_flight_text = text_of(told.in_flight);
  told.can_continue = holder.status == LedgerStatus::kOpen && holder.same_boot;
  told.text = ReceiptOpenText(holder);
  std::replace(told.text.begin(), told.text.end(), '\r', '\n');
  return told;
}

void Station::TellIntakeOpenReceipt(const std::optional<LedgerJob>& holder) {
  if (ports_.intake == nullptr) return;
  std::optional<ermolux::OpenReceipt> told;
  if (holder) told = OpenReceiptTold(*holder);
  ports_.intake->SetOpenReceipt(told);
}

void Station::ReceiptStateChanged(bool offer) {
  const std::optional<LedgerJob> holder = OpenReceipt();
  const std::string key = holder ? holder->key : "";
  TellIntakeOpenReceipt(holder);
  if (holder) {
    // Shown again after every job the open receipt holds back.
    ports_.view->SetStatus(texts::kStatusReceiptOpen);
    ports_.view->SetTitle(texts::kTitleReceiptOpen);
  }
  if (key == receipt_holder_) return;  // said once, as long as it stands
  receipt_holder_ = key;
  if (!holder) {
    LogEvent("the receipt left open at the register is resolved; jobs go again");
    notifier_.Status("printing: waiting for jobs");
    if (timer1_->IsActive()) {
      ports_.view->SetStatus(texts::kStatusWaiting);
      ports_.view->SetTitle(texts::kTitleWaiting);
    }
    return;
  }
  LogEvent("receipt open at the register: job " + holder->identity.path + " (" +
               std::to_string(holder->acknowledged) + " commands acknowledged" +
               (holder->in_flight != 0 ? ", command " + std::to_string(holder->in_flight) + " in flight"
                                       : "") +
               "); no other job is sent until it is continued or settled",
           LogPriority::Error);
  notifier_.Status("a receipt is open at the register: continue its job or settle it");
  if (offer && !options_.headless) OfferReceiptResolution(*holder);
}

std::string ReceiptResolutionQuestion(const std::string& receipt_text, bool has_next) {
  std::string text = receipt_text + "\r\r";
  if (has_next) {
    text += "Συνέχεια: η εργασία συνεχίζει από την επόμενη εντολή της\r";
  } else {
    // The job has no command left: only the register can close the receipt.
    text += "Η εργασία δεν έχει άλλες εντολές: ακυρώστε ή ολοκληρώστε την απόδειξη στην ταμειακή.\r";
  }
  text +=
      "Ακυρώθηκε: η απόδειξη ακυρώθηκε στην ταμειακή· ό,τι είχε τυπώνεται ξανά ολόκληρο, σε νέα "
      "απόδειξη\r"
      "Ολοκληρώθηκε: η απόδειξη ολοκληρώθηκε με το χέρι στην ταμειακή· οι υπόλοιπες εντολές δεν "
      "στέλνονται\r"
      "Αργότερα: η απόδειξη μένει ανοιχτή";
  return text;
}

void Station::OfferReceiptResolution(const LedgerJob& holder) {
  OperatorView& view = *ports_.view;
  const bool has_next = holder.status == LedgerStatus::kOpen && holder.same_boot;
  const std::string text = ReceiptResolutionQuestion(ReceiptOpenText(holder), has_next);
  const BoxAnswer choice =
      view.ShowMessage(text, "", BoxIcon::Exclamation,
                       has_next ? BoxButtons::Resolutions : BoxButtons::ResolutionsAtTheRegister);
  std::optional<std::string> refused;
  if (choice == BoxAnswer::Continue && has_next) {
    std::optional<bool> taken;
    if (holder.in_flight != 0) {
      const BoxAnswer seen =
          view.ShowMessage("Δείχνει η οθόνη της ταμειακής ότι εκτελέστηκε η εντολή " +
                               std::to_string(holder.in_flight) +
                               ";\r\rΝαι: εκτελέστηκε· η εργασία συνεχίζει με την εντολή " +
                               std::to_string(holder.in_flight + 1) +
                               "\rΌχι: δεν εκτελέστηκε· η εργασία συνεχίζει με την εντολή " +
                               std::to_string(holder.in_flight) + "\rΆκυρο: αργότερα",
                           "", BoxIcon::Exclamation, BoxButtons::YesNoCancel);
      if (seen == BoxAnswer::Cancel) return;
      taken = seen == BoxAnswer::Yes;
    }
    refused = ContinueOpenJob(taken);
  } else if (choice == BoxAnswer::Voided) {
    refused = ReceiptVoided();
  } else if (choice == BoxAnswer::Settled) {
    refused = ReceiptSettled();
  } else {
    return;
  }
  if (refused) view.ShowMessage(*refused, "", BoxIcon::Error, BoxButtons::Ok);
}

std::optional<std::string> Station::ContinueOpenJob(std::optional<bool> in_flight_taken) {
  std::optional<std::string> refused;
  try {
    refused = Runner().ContinueOpenReceipt(in_flight_taken);
  } catch (const std::exception& failure) {
    refused = std::string("Το βιβλίο εργασιών δεν μπορεί να γραφτεί: ") + failure.what();
  }
  if (refused) return refused;
  // The outside callers see the operator's word on the command in flight.
  ReceiptStateChanged(false);
  SearchAfterResolution();
  // The job goes on at the next tick: soon, while printing is on.
  if (timer1_->IsActive()) ports_.loop->Post([this] { PollingTick(); });
  return refused;
}

std::optional<std::string> Station::ReceiptSettled() { return ResolvedAtTheRegister(false); }

std::optional<std::string> Station::ReceiptVoided() { return ResolvedAtTheRegister(true); }

std::optional<std::string> Station::ResolvedAtTheRegister(bool voided) {
  const std::optional<LedgerJob> holder = OpenReceipt();
  std::optional<std::string> refused;
  try {
    refused = voided ? Runner().VoidOpenReceipt() : Runner().SettleOpenReceipt();
    // Its callers and the station page are told: set aside, or waiting to
    // print again.
    if (!refused && holder && ports_.intake != nullptr)
      ports_.intake->JobEnded(holder->job_id, Runner().ledger().QueryKey(holder->key));
  } catch (const std::exception& failure) {
    refused = std::string("Το βιβλίο εργασιών δεν μπορεί να γραφτεί: ") + failure.what();
  }
  if (refused) return refused;
  ReceiptStateChanged(false);
  SearchAfterResolution();
  // A voided receipt's job prints again at the next tick: soon, while printing is on.
  if (voided && timer1_->IsActive()) ports_.loop->Post([this] { PollingTick(); });
  return refused;
}

void Station::SeedIntake() {
  // The desk knows the ledger's jobs before printing starts (the station
  // page lists the recent ones).
  if (ports_.intake == nullptr) return;
  try {
    ports_.intake->Seed(Runner().ledger());
  } catch (const std::exception& failure) {
    LogEvent(std::string("job ledger cannot be read: ") + failure.what(), LogPriority::Error);
  }
}

void Station::SearchAfterResolution() {
  // The search waited for the resolution: it runs now, so that the station
  // prints again by the time the caller is answered (a window's own
  // question is answered within a search tick, which searches itself).
  if (timer2_->IsActive()) SearchTick();
}

// ------------------------------------------------ outside callers' requests

ControlResult Station::RemoteStartPrinting() {
  if (ended_) return {false, "the program is ending", "ending"};
  if (timer1_->IsActive()) return {true, "printing was on already"};
  if (activity_ != StationActivity::kStopped)
    return {false, std::string("printing cannot start now: the station is ") + ActivityName(activity_),
            "not-now"};
  StartPrinting();
  if (!timer1_->IsActive()) return {false, "printing did not start", "not-now"};
  return {true, "printing started"};
}

ControlResult Station::RemoteStopPrinting() {
  if (ended_) return {false, "the program is ending", "ending"};
  if (!timer1_->IsActive()) return {true, "printing was off already"};
  StopPrinting();
  return {true, "printing stopped"};
}

ControlResult Station::RemoteReport(const ReportEntry& entry) {
  if (ended_) return {false, "the program is ending", "ending"};
  // As the window's menu: only while the register answers and nothing prints.
  if (activity_ != StationActivity::kStopped)
    return {false, std::string("stop printing first: the station is ") + ActivityName(activity_),
            timer1_->IsActive() ? "printing-on" : "not-now"};
  if (OpenReceipt())
    return {false, "a receipt is open at the register: resolve it first", "receipt-open"};
  RunReport(entry);
  const std::int16_t error = presented_->LastError();
  if (error != 0) return {false, Cp1253ToUtf8(state_.LastAnswer), "register-refused"};
  return {true, std::string("the register ran ") + entry.command};
}

// --------------------------------------------------------- register search

void Station::SearchTick() {
  HandlerScope scope(state_);
  if (!scope.entered() || ended_) return;
  StationState& s = state_;
  OperatorView& view = *ports_.view;

  // Nothing goes into a receipt held open at the register, the search's
  // command included: the search follows the operator's resolution.
  if (const std::optional<LedgerJob> holder = OpenReceipt(); holder && !Runner().MayContinue(*holder)) {
    // The desk lists the ledger's jobs meanwhile (the station page), once.
    if (holder->key != receipt_holder_) SeedIntake();
    ReceiptStateChanged();
    return;
  }

  const int attempt = CounterValue(s.Timer2Tag) + 1;
  s.Timer2Tag = std::to_string(attempt);
  // A window gives up after three attempts (the operator is there to start
  // again); a headless station has nobody, and never gives up.
  if (attempt > kSearchAttempts && !options_.headless) {
    timer2_->Stop();
    return;
  }

  if (!link_->PortOpen()) {
    // Headless, a port that failed once is tried again without a message each time.
    OpenPortShown(*link_, view, s.Port, s.Baud, s.LastAnswer, options_.headless && port_failure_told_);
    if (link_->State() == SerialLink::PortState::Open) {
      if (port_failure_told_) LogEvent("port " + s.Port + " opens again");
      port_failure_told_ = false;
    } else {
      port_failure_told_ = true;
    }
  }
  if (ended_) return;
  ports_.window->SetEnabled(Control::ReportsMenu, false);
  view.SetVisible(true);
  ports_.window->SetEnabled(Control::StartButton, false);
  presented_->SendCommand(kSearchCommand, s.LastAnswer, kShowFailures);
  if (ended_) return;

  if (presented_->LastError() != 0) {
    // One log line when the register stops answering, not one an attempt.
    if (failed_searches_++ == 0)
      LogEvent(options_.headless
                   ? "register not answering on " + s.Port +
                         "; looking for it again, at growing pauses up to " +
                         std::to_string(options_.longest_search_pause.count() / 1000) + " s"
                   : "register search: attempt " + s.Timer2Tag + "/3 failed",
               LogPriority::Warning);
    else if (!options_.headless)
      LogEvent("register search: attempt " + s.Timer2Tag + "/3 failed", LogPriority::Warning);
    const std::string counter = attempt <= kSearchAttempts ? s.Timer2Tag + "/3" : s.Timer2Tag;
    view.SetStatus(std::string(texts::kStatusOffline) + "\r\n" + texts::kStatusAttempt + counter);
    view.SetTitle(texts::kTitleFailed);
    Publish(StationActivity::kOffline);
    ports_.window->SetEnabled(Control::StartButton, false);
    ports_.window->SetStartDefault(false);
    if (options_.headless) {
      // The pause doubles after each failure, up to the longest.
      timer2_->SetInterval(std::min(std::max(timer2_->Interval(), options_.search_period) * 2,
                                    std::max(options_.longest_search_pause, options_.search_period)));
      // A device that went away is looked for again at the next attempt.
      link_->ClosePort();
    }
    return;
  }
  failed_searches_ = 0;
  timer2_->SetInterval(options_.search_period);
  LogEvent("register found at attempt " + s.Timer2Tag);
  ShowReady();
  if (s.AutoStar != 0 || options_.auto_start) StartPrinting();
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
      LogEvent("printing state failed: " + FailureBoxText(failure), LogPriority::Error);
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
  if (!link_->PortOpen())
    OpenPortShown(*link_, *ports_.view, state_.Port, state_.Baud, state_.LastAnswer);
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
  ReportBegins(entry);
  presented_->SendCommand(entry.command, state_.LastAnswer, kShowFailures);
  if (ended_) return;
  ReportEnds();
}

void Station::ReportBegins(const ReportEntry& entry) {
  OperatorView& view = *ports_.view;
  ports_.window->SetEnabled(Control::StartButton, false);
  // The daily Z report inside a job is part of the job's printing.
  report_from_menu_ = !timer1_->IsActive();
  if (report_from_menu_) Publish(StationActivity::kBusy);
  view.SetStatus(entry.waiting);
  view.Repaint();
  LogEvent(std::string("report ") + entry.name + ": " + entry.command);
}

void Station::ReportEnds() {
  ports_.window->SetEnabled(Control::StartButton, true);
  if (report_from_menu_) Publish(StationActivity::kStopped);
  ports_.view->SetStatus(texts::kStatusReportDone);
  ports_.view->SetTitle(texts::kTitleReady);
}

// --------------------------------------------------------------- shutdown

void Station::ShutdownEntry() {
  HandlerScope scope(state_);
  if (ended_) return;
  if (!link_->PortOpen())
    OpenPortShown(*link_, *ports_.view, state_.Port, state_.Baud, state_.LastAnswer);
  if (ended_) return;
  presented_->SendCommand(kShutdownCommand, state_.LastAnswer, kShowFailures);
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
  LogEvent("failure: " + FailureBoxText(failure), LogPriority::Error);
  ports_.view->ShowMessage(FailureBoxText(failure), "", BoxIcon::Error, BoxButtons::Ok);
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
