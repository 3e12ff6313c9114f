#include "station/station.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <thread>

#include "common/log.h"
#include "common/state_texts.h"
#include "receipt/interpreter.h"
#include "receipt/text_prep.h"
#include "settings/frmparam.h"
#include "settings/param_file.h"
#include "station/about.h"
#include "station/command_line.h"
#include "station/error_list.h"
#include "station/help.h"
#include "station/job_files.h"
#include "station/main_window.h"
#include "station/programming.h"
#include "station/signal_pipe.h"
#include "text/code_page.h"
#include "text/code_page_converter.h"

namespace ermolux {

namespace {

constexpr const char* kSearchCommand = "KXCL";
constexpr const char* kShutdownCommand = "KX794ST";
constexpr const char* kBatchFile = "cop2erm.bat";
constexpr int kSearchAttempts = 3;  // attempts of the register search in a whole run
constexpr std::int16_t kShowFailures = 0;

// Classic number of a failure that has none of its own.
constexpr int kInternalError = 51;

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// A settings text (Windows-1253) as the operator reads it.
QString Shown(const std::string& cp1253) { return Q(Cp1253ToUtf8(cp1253)); }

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
std::optional<QString> FindBatchFile() {
  QFileInfo here(QDir::current(), QString::fromLatin1(kBatchFile));
  if (here.isFile()) return here.absoluteFilePath();
  const QByteArray path = qgetenv("PATH");
  for (const QString& folder : QString::fromLocal8Bit(path).split(QLatin1Char(':'))) {
    if (folder.isEmpty()) continue;
    QFileInfo candidate(QDir(folder), QString::fromLatin1(kBatchFile));
    if (candidate.isFile()) return candidate.absoluteFilePath();
  }
  return std::nullopt;
}

}  // namespace

void EndProcessNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

Station::Station(Edition edition, StationOptions options)
    : edition_(edition), options_(std::move(options)) {
  if (!options_.end_program) options_.end_program = EndProcessNow;
  window_ = std::make_unique<MainWindow>(edition_);
  link_ = std::make_unique<SerialLink>(*window_, options_.link_timings, options_.delay_file);
  prep_ = std::make_unique<TextPreparer>([] { return std::make_unique<PassThroughConverter>(); });
  interpreter_ = std::make_unique<Interpreter>(
      *link_, *window_, *prep_, edition_, window_->LastAnswer, window_->FooterPending,
      [this] { RunReport(DailyZReport()); }, options_.vat_file);
  hooks_.start_printing = [this] { StartPrinting(); };
  hooks_.stop_printing = [this] { StopPrinting(); };
  hooks_.end_program = [this] { EndProgram(kExitNormal, "single job done"); };
  PollerOptions poller_options = options_.poller;
  poller_options.param_file = options_.param_file;
  poller_ = std::make_unique<JobPoller>(*window_, *link_, *interpreter_, hooks_, poller_options);
  window_->installEventFilter(this);
  Connect();
}

Station::~Station() {
  if (window_) window_->removeEventFilter(this);
}

void Station::Connect() {
  MainWindow& w = *window_;
  connect(w.Timer1, &QTimer::timeout, this, [this] { PollingTick(); });
  connect(w.Timer2, &QTimer::timeout, this, [this] { SearchTick(); });
  connect(w.Command1, &QPushButton::clicked, this, [this] { StartPrinting(); });
  connect(w.Command2, &QPushButton::clicked, this, [this] { StopPrinting(); });
  for (const ReportEntry& entry : ReportEntries()) {
    QAction* action = w.findChild<QAction*>(QString::fromLatin1(entry.name));
    if (action == nullptr) continue;
    const ReportEntry* chosen = &entry;
    connect(action, &QAction::triggered, this, [this, chosen] { RunReport(*chosen); });
  }
  connect(w.end, &QAction::triggered, this, [this] { ShutdownEntry(); });
  connect(w.param, &QAction::triggered, this, [this] { OpenParameters(); });
  connect(w.about, &QAction::triggered, this, [this] {
    HandlerScope scope(*window_);
    ShowAboutWindow(*window_);
  });
  connect(w.help_text, &QAction::triggered, this, [this] {
    HandlerScope scope(*window_);
    OpenHelpText(*window_);
  });
  connect(w.basic_programming, &QAction::triggered, this, [this] {
    HandlerScope scope(*window_);
    RunBasicProgramming(*window_, hooks_, options_.param_file);
  });
}

void Station::InstallSignalHandlers() {
  if (signals_) return;
  signals_ = std::make_unique<SignalPipe>();
  connect(signals_.get(), &SignalPipe::terminationRequested, this, [this](int signal_number) {
    if (ended_) return;
    LogEvent("signal " + std::to_string(signal_number) + ": ending as the close box does");
    link_->ClosePort();
    EndProgram(128 + signal_number, "ended by a signal");
  });
}

// ---------------------------------------------------------------- start-up

void Station::StartUp() {
  HandlerScope scope(*window_);
  if (ended_) return;

  // 1. Settings: the command line, or param.ini.
  Parameters settings;
  if (!options_.command_line.empty()) {
    std::optional<Parameters> accepted = AcceptCommandLine(options_.command_line);
    if (!accepted) {
      LogEvent("command line not usable: " + options_.command_line);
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
      if (read.auto_start) window_->AutoStar = -1;
    } catch (const Failure& failure) {
      EndWithMessage(failure, kExitFailure);
      return;
    }
  }
  window_->Port = settings.Port;
  window_->Baud = settings.Baud;

  // 2. The value fields.
  FillValueFields(settings);

  // 3. From here on an unexpected failure leads into the parameters dialog.
  try {
    // 4. The port; the program ends when it cannot be opened.
    if (!link_->PortOpen()) link_->OpenPort(window_->Port, window_->Baud, window_->LastAnswer);
    if (link_->LastError() != 0) {
      EndProgram(kExitFailure, "the port " + window_->Port + " cannot be opened");
      return;
    }
    if (options_.fault_probe) options_.fault_probe(kStartUpStep);
    // 5, 6. The search texts and timers.
    ShowSearching();
    window_->Command1->setEnabled(false);
    window_->Command2->setEnabled(false);
    window_->Timer2->setInterval(static_cast<int>(options_.search_period.count()));
    window_->Timer2->start();
    window_->Timer1->stop();
    // 7. With a command line the unattended job follows at once.
    if (command_line_settings_) UnattendedJob(*command_line_settings_);
  } catch (const Failure& failure) {
    RecoverIntoParameters(FailureText(failure));
  } catch (const std::exception& error) {
    RecoverIntoParameters(FailureText(AsFailure(error)));
  }
}

void Station::FillValueFields(const Parameters& settings) {
  MainWindow& w = *window_;
  w.serialtxt->setText(Shown(settings.Port));
  w.baudtxt->setText(Shown(settings.Baud));
  w.filetxt->setText(Shown(settings.file + " @Path : " + settings.location));
  w.ecrtxt->setText(Shown(settings.ecrt));
  w.desctxt->setText(settings.descpr == "true" ? QStringLiteral("Να Εκτυπώνεται")
                                               : QStringLiteral("Να ΜΗΝ Εκτυπώνεται"));
  w.commentstxt->setText(settings.comment == "fals" ? QStringLiteral("Οχι")
                                                    : QStringLiteral("Nαι"));
  if (settings.curr == "0" || settings.curr == "1") {
    w.currtxt->setText(QStringLiteral("Κύριο Νόμισμα"));
  } else if (settings.curr == "2") {
    w.currtxt->setText(QStringLiteral("Δευτερεύων Νομισμα"));
  }
}

void Station::ShowSearching() {
  window_->SetStatus(texts::kStatusSearching);
  window_->SetTitle(texts::kTitleSearching);
  window_->SetVisible(true);
}

void Station::ShowReady() {
  MainWindow& w = *window_;
  w.SetStatus(texts::kStatusReady);
  w.SetTitle(texts::kTitleReady);
  w.Command1->setEnabled(true);
  w.Command1->setDefault(true);
  w.Command1->setFocus();
  w.Timer2->stop();
  w.reports->setEnabled(true);
}

// ------------------------------------------------------------ unattended job

void Station::UnattendedJob(const Parameters& settings) {
  window_->Timer2->stop();

  // Find the register: no limit on the attempts. Between them the window's
  // events run, so that the close box and SIGTERM can end the search.
  LogEvent("unattended job: looking for the register on " + window_->Port);
  for (;;) {
    const auto next_attempt =
        std::chrono::steady_clock::now() + options_.unattended_search_interval;
    link_->SendCommand(kSearchCommand, window_->LastAnswer, kShowFailures);
    if (ended_) return;
    if (link_->LastError() == 0) break;
    do {
      window_->ProcessEvents();
      if (ended_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < next_attempt);
  }

  ShowReady();
  const std::string job_path = LocalPath(settings.file);
  try {
    LogEvent("unattended job taken: " + job_path);
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t commands_before = link_->CommandsSent();
    interpreter_->getdata(job_path, settings);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const std::string summary =
        JobSummary(interpreter_->LineCount(), link_->CommandsSent() - commands_before, took);
    if (ended_) return;
    const bool deleted = DeleteJobFile(job_path, *window_, hooks_.stop_printing,
                                       options_.poller.timings.deletion, options_.poller.remover);
    if (ended_) return;
    if (!deleted) LogEvent("unattended job printed but its file stays: " + job_path);
    LogEvent("unattended job printed: " + job_path + " (" + summary + ")");
  } catch (const Failure& failure) {
    if (ended_) return;
    window_->ShowMessage(FailureText(failure), "", BoxIcon::Error, BoxButtons::Ok);
    LogEvent("unattended job failed: " + job_path + ": " + FailureText(failure));
    link_->ClosePort();
    EndProgram(kExitFailure, "the unattended job failed");
    return;
  } catch (const std::exception& error) {
    if (ended_) return;
    const Failure failure = AsFailure(error);
    window_->ShowMessage(FailureText(failure), "", BoxIcon::Error, BoxButtons::Ok);
    LogEvent("unattended job failed: " + job_path + ": " + FailureText(failure));
    link_->ClosePort();
    EndProgram(kExitFailure, "the unattended job failed");
    return;
  }
  MainWindowEnds();
}

// --------------------------------------------------------- register search

void Station::SearchTick() {
  HandlerScope scope(*window_);
  if (!scope.entered() || ended_) return;
  MainWindow& w = *window_;

  const int attempt = CounterValue(w.Timer2Tag) + 1;
  w.Timer2Tag = std::to_string(attempt);
  if (attempt > kSearchAttempts) {
    w.Timer2->stop();
    return;
  }

  if (!link_->PortOpen()) link_->OpenPort(w.Port, w.Baud, w.LastAnswer);
  if (ended_) return;
  w.reports->setEnabled(false);
  w.SetVisible(true);
  w.Command1->setEnabled(false);
  link_->SendCommand(kSearchCommand, w.LastAnswer, kShowFailures);
  if (ended_) return;

  if (link_->LastError() != 0) {
    LogEvent("register search: attempt " + w.Timer2Tag + "/3 failed");
    w.SetStatus(std::string(texts::kStatusOffline) + "\r\n" + texts::kStatusAttempt + w.Timer2Tag +
                "/3");
    w.SetTitle(texts::kTitleFailed);
    w.Command1->setEnabled(false);
    w.Command1->setDefault(false);
    return;
  }
  LogEvent("register found at attempt " + w.Timer2Tag);
  ShowReady();
  if (w.AutoStar != 0) StartPrinting();
}

// ------------------------------------------------------- start and stop

void Station::StartPrinting() {
  HandlerScope scope(*window_);
  if (ended_) return;
  MainWindow& w = *window_;
  try {
    // With a command line the period stays as it was (3000 ms).
    if (options_.command_line.empty()) {
      w.Timer1->setInterval(static_cast<int>(options_.polling_period.count()));
    }
    w.Timer1->start();
    w.Command1->setEnabled(false);
    w.Command2->setEnabled(true);
    if (EndsWithBacktick(options_.command_line)) StartBatchFile();
  } catch (const Failure& failure) {
    EndWithMessage(failure, kExitFailure);
    return;
  }
  ShowPrintingState();
  if (ended_) return;
  poller_->WatchJobFolder(true);
  LogEvent("printing started");
}

void Station::StartBatchFile() {
  std::optional<QString> batch = FindBatchFile();
  if (!batch) {
    throw Failure(failure_number::kFileNotFound, std::string("File not found: ") + kBatchFile);
  }
  // Run by sh with the file's path as its only argument: no shell reads
  // anything that came from outside.
  if (!QProcess::startDetached(QStringLiteral("sh"), {*batch})) {
    throw Failure(failure_number::kFileNotFound, std::string("Cannot start sh for ") + kBatchFile);
  }
  LogEvent(std::string("started ") + kBatchFile);
}

void Station::ShowPrintingState() {
  MainWindow& w = *window_;
  for (;;) {
    try {
      if (options_.fault_probe) options_.fault_probe(kPrintingStateStep);
      w.SetStatus(texts::kStatusWaiting);
      w.SetTitle(texts::kTitleWaiting);
      w.reports->setEnabled(false);
      w.Settings->setEnabled(false);
      return;
    } catch (const Failure& failure) {
      if (failure.number() == failure_number::kPermissionDenied ||
          failure.number() == failure_number::kPathFileAccess) {
        continue;  // tried again
      }
      // The number, then the lines of error.lst that explain it.
      w.DrawLine(QString::number(failure.number()));
      LogEvent("printing state failed: " + FailureText(failure));
      for (const std::string& line : ErrorListLines(failure.number())) {
        w.DrawLine(Shown(line));
        LogEvent(Cp1253ToUtf8(line));
      }
      EndProgram(kExitFailure, "the printing state could not be shown");
      return;
    }
  }
}

void Station::StopPrinting() {
  HandlerScope scope(*window_);
  if (ended_) return;
  MainWindow& w = *window_;
  w.Timer1->stop();
  poller_->WatchJobFolder(false);
  if (!link_->PortOpen()) link_->OpenPort(w.Port, w.Baud, w.LastAnswer);
  if (ended_) return;
  w.Command2->setEnabled(false);
  w.Command1->setEnabled(true);
  w.SetStatus(texts::kStatusStopped);
  w.SetTitle(texts::kTitleStopped);
  w.reports->setEnabled(true);
  w.Settings->setEnabled(true);
  LogEvent("printing stopped");
}

void Station::PollingTick() {
  HandlerScope scope(*window_);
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
  HandlerScope scope(*window_);
  if (ended_) return;
  MainWindow& w = *window_;
  w.Command1->setEnabled(false);
  w.SetStatus(entry.waiting);
  w.Repaint();
  LogEvent(std::string("report ") + entry.name + ": " + entry.command);
  link_->SendCommand(entry.command, w.LastAnswer, kShowFailures);
  if (ended_) return;
  w.Command1->setEnabled(true);
  w.SetStatus(texts::kStatusReportDone);
  w.SetTitle(texts::kTitleReady);
}

// --------------------------------------------------------------- shutdown

void Station::ShutdownEntry() {
  HandlerScope scope(*window_);
  if (ended_) return;
  MainWindow& w = *window_;
  if (!link_->PortOpen()) link_->OpenPort(w.Port, w.Baud, w.LastAnswer);
  if (ended_) return;
  link_->SendCommand(kShutdownCommand, w.LastAnswer, kShowFailures);
  link_->ClosePort();
  MainWindowEnds();
}

void Station::MainWindowEnds() {
  if (ended_) return;
  link_->ClosePort();
  EndProgram(kExitNormal, "main window closed");
}

void Station::exitprg(const std::string& /*multi*/) {
  window_->ClearDrawnText();
  EndProgram(kExitBadCommandLine, "command line not usable");
}

bool Station::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close && !ended_) {
    // The close box unloads the main window without sending anything.
    MainWindowEnds();
  }
  return QObject::eventFilter(watched, event);
}

void Station::EndWithMessage(const Failure& failure, int status) {
  if (ended_) return;
  LogEvent("failure: " + FailureText(failure));
  window_->ShowMessage(FailureText(failure), "", BoxIcon::Error, BoxButtons::Ok);
  EndProgram(status, "failure " + std::to_string(failure.number()));
}

void Station::EndProgram(int status, const std::string& reason) {
  if (ended_) return;
  ended_ = true;
  exit_status_ = status;
  LogEvent("program ends (" + reason + "), status " + std::to_string(status));
  window_->Timer1->stop();
  window_->Timer2->stop();
  poller_->WatchJobFolder(false);
  // The port's exclusive use is the terminal's, not the descriptor's: the
  // process's end would not lift it while another holder keeps the terminal,
  // and the next start could not open the port. Closing sends nothing.
  link_->ClosePort();
  // Every other window of the program goes with the main window.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget != window_.get() && widget->isVisible()) widget->close();
  }
  window_->hide();
  options_.end_program(status);
}

// ------------------------------------------------------- parameters dialog

void Station::OpenParameters() {
  HandlerScope scope(*window_);
  if (ended_) return;
  ParametersDialogHooks hooks;
  hooks.view = window_.get();
  hooks.timer2_off = [this] { window_->Timer2->stop(); };
  hooks.timer2_on = [this] {
    if (!ended_) window_->Timer2->start();
  };
  // A save closes the main window, which ends the program.
  hooks.end_program = [this] { MainWindowEnds(); };
  hooks.fatal = [this](const Failure& failure) { EndWithMessage(failure, kExitFailure); };
  // The dialog's save and restore are handlers too: no tick inside their boxes.
  hooks.as_handler = [this](const std::function<void()>& body) {
    HandlerScope action_scope(*window_);
    body();
  };
  hooks.param_file = options_.param_file;
  hooks.vat_file = options_.vat_file;
  OpenParametersDialog(parameters_, window_.get(), hooks);
}

void Station::RecoverIntoParameters(const std::string& what) {
  if (ended_) return;
  LogEvent("start-up failure, opening the parameters dialog: " + what);
  window_->Timer1->stop();
  window_->SetVisible(false);
  // The search that follows the dialog brings the main window back; a
  // failure before start-up gave `Timer2` its period would leave it without
  // one (a timer that never fires) and the window hidden for good.
  window_->Timer2->setInterval(static_cast<int>(options_.search_period.count()));
  OpenParameters();
}

QWidget* Station::ParametersDialog() const { return parameters_.data(); }

}  // namespace ermolux
