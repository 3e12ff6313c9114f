#include "desktop/program.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "common/log.h"
#include "desktop/desktop_station.h"
#include "desktop/main_window.h"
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
  LogEvent("qt: " + message.toStdString());
}

// The broker intake of mqtt.ini, on the desk `intake` (made when there is
// none yet); nothing, with a log line, when the file says so or cannot be used.
std::unique_ptr<MqttIntake> MakeMqttIntake(std::unique_ptr<JobIntake>& intake) {
  const MqttSettingsRead read = ReadMqttSettings(kMqttSettingsFile);
  if (!read.problem.empty()) {
    LogEvent("mqtt intake off: " + read.problem);
    return nullptr;
  }
  if (!read.settings) return nullptr;
  std::string password;
  if (!read.settings->broker.password_file.empty()) {
    std::string problem;
    const std::optional<std::string> read_password = ReadPasswordFile(read.settings->broker.password_file, problem);
    if (!read_password) {
      LogEvent("mqtt intake off: " + problem);
      return nullptr;
    }
    password = *read_password;
  }
  if (!intake) intake = std::make_unique<JobIntake>(JobIntake::kJournalFile);
  return std::make_unique<MqttIntake>(*intake, *read.settings, password);
}

}  // namespace

int RunProgram(Edition edition, int argc, char** argv) {
  // "--help" and "--version" are answered before any Qt object exists.
  if (const auto status = AnswerInfoRequest(edition, argc, argv, std::cout)) return *status;
  const std::string COMMan = JoinArguments(argc, argv);
  const bool headless = IsHeadless();
  qInstallMessageHandler(QtMessageToLog);
  // Qt sees only the program's name: the rest is the job's command line.
  // Headless, an event loop without widgets runs the timers and watches,
  // and nothing is painted.
  int qt_argc = 1;
  std::unique_ptr<QCoreApplication> app;
  if (headless) {
    app = std::make_unique<QCoreApplication>(qt_argc, argv);
  } else {
    auto gui = std::make_unique<QApplication>(qt_argc, argv);
    // The station decides when the program ends, not the last window.
    gui->setQuitOnLastWindowClosed(false);
    app = std::move(gui);
  }
  app->setApplicationName(QString::fromLatin1(ProgramName(edition)));

  StationOptions options;
  options.command_line = COMMan;
  options.end_program = EndProcessNow;
  options.headless = headless;
  // The HTTP intake serves a print-manager station; the single job of a
  // command line takes nothing from elsewhere.
  std::unique_ptr<JobIntake> intake;
  std::unique_ptr<HttpIntake> http;
  std::unique_ptr<MqttIntake> mqtt;
  if (COMMan.empty()) {
    const IntakeSettingsRead read = ReadIntakeSettings(kIntakeSettingsFile, std::getenv("ERMOLUX_HTTP"));
    if (!read.problem.empty()) {
      LogEvent("http intake off: " + read.problem);
    } else if (read.settings) {
      intake = std::make_unique<JobIntake>(JobIntake::kJournalFile);
      http = std::make_unique<HttpIntake>(*intake, *read.settings);
    }
    mqtt = MakeMqttIntake(intake);
  }
  DesktopStation desktop(edition, options,
                         headless ? DesktopStation::Face::Headless : DesktopStation::Face::Window,
                         intake.get());
  desktop.InstallSignalHandlers();
  desktop.station().StartUp();
  if (http) http->Start();
  if (mqtt) mqtt->Start();
  return app->exec();
}

}  // namespace ermolux
