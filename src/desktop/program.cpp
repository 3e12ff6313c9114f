#include "desktop/program.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "common/log.h"
#include "common/station_metrics.h"
#include "desktop/desktop_station.h"
#include "desktop/main_window.h"
#include "station/folder_lock.h"
#include "station/resolve_receipt.h"
#include "intake/http_intake.h"
#include "intake/job_intake.h"
#include "intake/mqtt_intake.h"
#include "intake/mqtt_settings.h"
#include "station/usage.h"

namespace ermolux {

namespace {

// The program's arguments joined with single spaces, taken before Qt sees them.
std::string JoinArguments(int argc, char** argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  return joined;
}

const char* ProgramName(Edition edition) {
  switch (edition) {
    case Edition::Vanta:
      return "ermolux4vanta";
    case Edition::Vanta1:
      return "ermolux4vanta1";
    case Edition::General:
      break;
  }
  return "ermolux";
}

// Qt's own warnings as log lines; its debug chatter and the offscreen
// platform's notes on what it cannot do (raise a window, size hints) are
// left out, so that a headless run logs only what matters.
void QtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
  LogEvent("qt: " + message.toStdString(),
           type == QtWarningMsg ? LogPriority::Warning : LogPriority::Error);
}

// The broker intake of mqtt.ini, on the desk `intake` (made when there is
// none yet); nothing, with a log line, when the file says so or cannot be used.
std::unique_ptr<MqttIntake> MakeMqttIntake(std::unique_ptr<JobIntake>& intake, Edition edition,
                                           StationMetrics& metrics) {
  const MqttSettingsRead read = ReadMqttSettings(kMqttSettingsFile);
  if (!read.problem.empty()) {
    LogEvent("mqtt intake off: " + read.problem, LogPriority::Error);
    return nullptr;
  }
  if (!read.settings) return nullptr;
  std::string password;
  if (!read.settings->broker.password_file.empty()) {
    std::string problem;
    const std::optional<std::string> read_password =
        ReadPasswordFile(read.settings->broker.password_file, problem);
    if (!read_password) {
      LogEvent("mqtt intake off: " + problem, LogPriority::Error);
      return nullptr;
    }
    password = *read_password;
  }
  if (!intake) intake = std::make_unique<JobIntake>(JobIntake::kJournalFile, edition, &metrics);
  return std::make_unique<MqttIntake>(*intake, *read.settings, password);
}

}  // namespace

int RunProgram(Edition edition, int argc, char** argv) {
  // Started with standard error closed, or with a log reader that goes away:
  // the log's lines are lost, never the job. A file that may grow no further
  // (a limit on file sizes) fails its write as a full disk does.
  KeepStandardStreamsOpen();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // "--help" and "--version" are answered before any Qt object exists.
  if (const auto status = AnswerInfoRequest(edition, argc, argv, std::cout)) return *status;
  // A receipt left open, resolved from the command line: no window either.
  if (const auto status = AnswerResolutionRequest(argc, argv, std::cout, std::cerr)) return *status;
  // The station's own options come before a job's command line.
  bool auto_start = false;
  bool settings_first = false;
  int skipped = 0;
  for (; 1 + skipped < argc; ++skipped) {
    const std::string option = argv[1 + skipped];
    if (option == "--auto-start") {
      auto_start = true;
    } else if (option == "--settings") {
      settings_first = true;
    } else {
      break;
    }
  }
  argv[skipped] = argv[0];
  argc -= skipped;
  argv += skipped;
  const std::string COMMan = JoinArguments(argc, argv);
  const bool headless = IsHeadless();
  qInstallMessageHandler(QtMessageToLog);

  // One station per working folder, for the program's whole life.
  const FolderLock::Attempt lock = FolderLock::Take(".");
  if (!lock.lock) {
    const std::string text = lock.problem.empty()
                                 ? FolderHeldText(".", lock.holder)
                                 : "Ο φάκελος εργασίας δεν μπορεί να κλειδωθεί: " + lock.problem;
    LogEvent(lock.problem.empty() ? "another program runs in this working folder (process " +
                                        std::to_string(lock.holder) + "); not started"
                                  : "the working folder cannot be locked: " + lock.problem);
    if (headless) {
      WriteMessageLine(text, kProgramTitle, BoxButtons::Ok);
    } else {
      int qt_argc = 1;
      QApplication app(qt_argc, argv);
      QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kProgramTitle),
                      QString::fromStdString(text), QMessageBox::Ok);
      LabelButtonsInGreek(box);
      box.exec();
    }
    return kExitFailure;
  }

  StationOptions options;
  options.command_line = COMMan;
  options.end_program = EndProcessNow;
  options.headless = headless;
  options.auto_start = auto_start;
  options.settings_first = settings_first && !headless;
  options.link_timings = LinkTimingsFromEnvironment();
  // The HTTP intake serves a print-manager station; the single job of a
  // command line takes nothing from elsewhere.
  // What monitoring is told (/metrics); the desk feeds it the ends of the
  // jobs handed in.
  StationMetrics metrics;
  std::unique_ptr<JobIntake> intake;
  std::unique_ptr<HttpIntake> http;
  std::unique_ptr<MqttIntake> mqtt;
  if (COMMan.empty()) {
    const IntakeSettingsRead read = ReadIntakeSettings(kIntakeSettingsFile, std::getenv("ERMOLUX_HTTP"));
    if (!read.problem.empty()) {
      LogEvent("http intake off: " + read.problem, LogPriority::Error);
    } else if (read.settings) {
      intake = std::make_unique<JobIntake>(JobIntake::kJournalFile, edition, &metrics);
      http = std::make_unique<HttpIntake>(*intake, *read.settings, &metrics);
    }
    mqtt = MakeMqttIntake(intake, edition, metrics);
  }

  if (headless) {
    // Without a display nothing of Qt runs: the station's own loop is the
    // program's, on the main thread.
    DesktopStation desktop(edition, options, DesktopStation::Face::Headless, intake.get(),
                           DesktopStation::Threading::kCallerThread, &metrics);
    desktop.InstallSignalHandlers();
    desktop.Start();
    if (http) http->Start();
    if (mqtt) mqtt->Start();
    desktop.loop().Run();
    return desktop.station().exit_status();
  }

  // Qt sees only the program's name: the rest is the job's command line.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  // The station decides when the program ends, not the last window.
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QString::fromLatin1(ProgramName(edition)));
  // The window on Qt's thread, the station on a thread of its own.
  DesktopStation desktop(edition, options, DesktopStation::Face::Window, intake.get(),
                         DesktopStation::Threading::kOwnThread, &metrics);
  desktop.InstallSignalHandlers();
  desktop.Start();
  if (http) http->Start();
  if (mqtt) mqtt->Start();
  return app.exec();
}

}  // namespace ermolux
