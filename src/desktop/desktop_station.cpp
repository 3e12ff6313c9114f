/*
 * Builds the station with its face, a window or none, and decides on which thread its work runs.
 * Button, menu and close-box events become calls given to OnStation, which posts them to the loop
 * or runs them on the spot, depending on the threading mode; requests through the remote are
 * posted in either mode. Start() runs the start-up, and the destructor ends the loop before it
 * takes the parts apart.
 */
#include "desktop/desktop_station.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "desktop/window_bridge.h"
#include "intake/job_intake.h"
#include "station/reports.h"
#include "station/station_remote.h"
#include "station/control_socket.h"
#include "station/termination_signals.h"

namespace ermolux {

DesktopStation::DesktopStation(Edition edition, StationOptions options, Face face, JobIntake* intake,
                               Threading threading, StationMetrics* metrics)
    : threading_(threading) {
  StationPorts ports;
  ports.intake = intake;
  ports.metrics = metrics;
  if (face == Face::Window) {
    window_ = std::make_unique<MainWindow>(edition);
    bridge_ = std::make_unique<WindowBridge>(*window_, [this](std::function<void()> call) {
      OnStation(std::move(call));
    });
    ports.view = bridge_.get();
    ports.window = bridge_.get();
  } else {
    headless_ = std::make_unique<HeadlessView>();
    ports.view = headless_.get();
    ports.window = headless_.get();
  }
  ports.loop = &loop_;
  ports.programs = &programs_;
  station_ = std::make_unique<Station>(edition, std::move(options), ports);
  // An outside caller's request always goes through the loop, whatever
  // thread runs it: never on the caller's own thread.
  intake_ = intake;
  remote_ = std::make_unique<StationRemote>(*station_, [this](std::function<void()> call) {
    loop_.Post(std::move(call));
  });
  if (intake_ != nullptr) intake_->SetStationControl(remote_.get());
  // The command line beside a running station asks through the socket.
  control_socket_ =
      std::make_unique<ControlSocket>(loop_, kControlSocketFile, [this](const ControlLine& line) {
        std::optional<std::string> refused;
        if (line.request == ControlRequest::kReceiptSettled) refused = station_->ReceiptSettled();
        if (line.request == ControlRequest::kReceiptVoided) refused = station_->ReceiptVoided();
        if (line.request == ControlRequest::kContinueOpenJob)
          refused = station_->ContinueOpenJob(line.options.in_flight_taken);
        // No value in `refused` means the request was accepted: the result is then success with an
        // empty text, otherwise failure with the refusal's own words.
        return ControlResult{!refused, refused.value_or("")};
      });
  if (window_) {
    window_->installEventFilter(this);
    Connect();
  }
}

DesktopStation::~DesktopStation() {
  // The intake lets go of the remote first, so it holds no pointer to an object that is about to
  // be destroyed.
  if (intake_ != nullptr) intake_->SetStationControl(nullptr);
  if (window_) window_->removeEventFilter(this);
  if (thread_.joinable()) {
    loop_.Quit();
    // The station's thread may wait for the window (a message box, the
    // closing of the other windows): the window's queue runs until the
    // thread has ended.
    while (!finished_.load()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }
  // The callbacks of the signals and of the socket reach into station_, so both go before the
  // station does.
  signals_.reset();
  control_socket_.reset();
  station_.reset();
}

void DesktopStation::OnStation(std::function<void()> call) {
  if (threading_ == Threading::kOwnThread) {
    loop_.Post(std::move(call));
  } else {
    call();
  }
}

void DesktopStation::Start() {
  if (threading_ == Threading::kCallerThread) {
    station_->StartUp();
    return;
  }
  // Posted before the thread exists, so the start-up runs on the new thread, inside its loop.
  loop_.Post([this] { station_->StartUp(); });
  thread_ = std::thread([this] {
    loop_.Run();
    // Tells the destructor that the loop has returned. A bare join() there would block the
    // window's thread while the station may still be waiting for it.
    finished_.store(true);
  });
}

void DesktopStation::Connect() {
  MainWindow& w = *window_;
  Station& s = *station_;
  connect(w.Command1, &QPushButton::clicked, this,
          [this, &s] { OnStation([&s] { s.StartPrinting(); }); });
  connect(w.Command2, &QPushButton::clicked, this,
          [this, &s] { OnStation([&s] { s.StopPrinting(); }); });
  for (const ReportEntry& entry : ReportEntries()) {
    QAction* action = w.findChild<QAction*>(QString::fromLatin1(entry.name));
    if (action == nullptr) continue;
    // The connection outlives this loop and keeps the entry's address, so the entries must stay in
    // place as long as the menu can be used.
    const ReportEntry* chosen = &entry;
    connect(action, &QAction::triggered, this,
            [this, &s, chosen] { OnStation([&s, chosen] { s.RunReport(*chosen); }); });
  }
  connect(w.end, &QAction::triggered, this, [this, &s] { OnStation([&s] { s.ShutdownEntry(); }); });
  connect(w.param, &QAction::triggered, this, [this, &s] { OnStation([&s] { s.OpenParameters(); }); });
  connect(w.about, &QAction::triggered, this, [this, &s] { OnStation([&s] { s.ShowAbout(); }); });
  connect(w.help_text, &QAction::triggered, this, [this, &s] { OnStation([&s] { s.OpenHelpText(); }); });
  connect(w.basic_programming, &QAction::triggered, this,
          [this, &s] { OnStation([&s] { s.BasicProgramming(); }); });
}

void DesktopStation::InstallSignalHandlers() {
  // A second call keeps the handlers already in place.
  if (signals_) return;
  signals_ = std::make_unique<TerminationSignals>(loop_, [this](int signal_number) {
    station_->EndBySignal(signal_number);
  });
}

// RequestEnd() is called straight from here, since a posted call would have to wait until the loop
// is free again; only the closing work goes through OnStation. The event is not swallowed, so the
// window closes. Once the station has ended, a close asks for nothing more.
bool DesktopStation::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close && !station_->ended()) {
    // The close box unloads the main window without sending anything; a
    // wait for a silent register is cut at once, an answering register
    // finishes its receipt first.
    station_->RequestEnd();
    OnStation([this] { station_->MainWindowEnds(); });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ermolux
