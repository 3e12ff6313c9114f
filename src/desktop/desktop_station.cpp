#include "desktop/desktop_station.h"

#include <QAction>
#include <QEvent>
#include <QPushButton>

#include "desktop/signal_pipe.h"
#include "station/reports.h"

namespace ermolux {

DesktopStation::DesktopStation(Edition edition, StationOptions options, Face face, JobIntake* intake) {
  StationPorts ports;
  ports.intake = intake;
  if (face == Face::Window) {
    window_ = std::make_unique<MainWindow>(edition);
    ports.view = window_.get();
    ports.window = window_.get();
  } else {
    headless_ = std::make_unique<HeadlessView>();
    ports.view = headless_.get();
    ports.window = headless_.get();
  }
  ports.loop = &loop_;
  ports.programs = &programs_;
  station_ = std::make_unique<Station>(edition, std::move(options), ports);
  if (window_) {
    window_->installEventFilter(this);
    Connect();
  }
}

DesktopStation::~DesktopStation() {
  if (window_) window_->removeEventFilter(this);
  station_.reset();
}

void DesktopStation::Connect() {
  MainWindow& w = *window_;
  Station& s = *station_;
  connect(w.Command1, &QPushButton::clicked, this, [&s] { s.StartPrinting(); });
  connect(w.Command2, &QPushButton::clicked, this, [&s] { s.StopPrinting(); });
  for (const ReportEntry& entry : ReportEntries()) {
    QAction* action = w.findChild<QAction*>(QString::fromLatin1(entry.name));
    if (action == nullptr) continue;
    const ReportEntry* chosen = &entry;
    connect(action, &QAction::triggered, this, [&s, chosen] { s.RunReport(*chosen); });
  }
  connect(w.end, &QAction::triggered, this, [&s] { s.ShutdownEntry(); });
  connect(w.param, &QAction::triggered, this, [&s] { s.OpenParameters(); });
  connect(w.about, &QAction::triggered, this, [&s] { s.ShowAbout(); });
  connect(w.help_text, &QAction::triggered, this, [&s] { s.OpenHelpText(); });
  connect(w.basic_programming, &QAction::triggered, this, [&s] { s.BasicProgramming(); });
}

void DesktopStation::InstallSignalHandlers() {
  if (signals_) return;
  signals_ = std::make_unique<SignalPipe>();
  connect(signals_.get(), &SignalPipe::terminationRequested, this,
          [this](int signal_number) { station_->EndBySignal(signal_number); });
}

bool DesktopStation::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close && !station_->ended()) {
    // The close box unloads the main window without sending anything.
    station_->MainWindowEnds();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ermolux
