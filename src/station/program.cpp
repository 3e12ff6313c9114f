#include "station/program.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <string>

#include "common/log.h"
#include "station/main_window.h"
#include "station/station.h"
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

}  // namespace

int RunProgram(Edition edition, int argc, char** argv) {
  // "--help" and "--version" are answered before any Qt object exists.
  if (const auto status = AnswerInfoRequest(edition, argc, argv, std::cout)) return *status;
  const std::string COMMan = JoinArguments(argc, argv);
  if (IsHeadless()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QtMessageToLog);
  // Qt sees only the program's name: the rest is the job's command line.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  app.setApplicationName(QString::fromLatin1(ProgramName(edition)));
  // The station decides when the program ends, not the last window.
  app.setQuitOnLastWindowClosed(false);

  StationOptions options;
  options.command_line = COMMan;
  options.end_program = EndProcessNow;
  Station station(edition, options);
  station.InstallSignalHandlers();
  station.StartUp();
  return app.exec();
}

}  // namespace ermolux
