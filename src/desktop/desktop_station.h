// The station on the desktop: the station's logic with its adapters — the
// main window (or, headless, the face without widgets), the station's own
// event loop, the program starter, the signals — and the connections of
// every button, menu entry and the close box to its handlers.
//
// With a window the station runs on a thread of its own, so the window
// answers while a job waits for the register; each handler the window
// starts is posted to the station's thread. Headless, or in tests, the
// station runs on the caller's thread and the caller runs its loop.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "common/edition.h"
#include "desktop/headless_view.h"
#include "desktop/main_window.h"
#include "station/program_starter.h"
#include "station/station.h"
#include "station/station_loop.h"

namespace ermolux {

class HandedInJobs;
class JobIntake;
class StationMetrics;
class ControlSocket;
class StationRemote;
class TerminationSignals;
class WindowBridge;

class DesktopStation : public QObject {
 public:
  enum class Face { Window, Headless };
  enum class Threading {
    kCallerThread,  // the station runs where its handlers are called; the caller runs its loop
    kOwnThread,     // the station runs on a thread of its own, started by Start()
  };

  // `intake`: jobs handed in by outside callers (null without them).
  DesktopStation(Edition edition, StationOptions options, Face face, JobIntake* intake = nullptr,
                 Threading threading = Threading::kCallerThread, StationMetrics* metrics = nullptr);
  ~DesktopStation() override;
  DesktopStation(const DesktopStation&) = delete;
  DesktopStation& operator=(const DesktopStation&) = delete;

  Station& station() { return *station_; }
  StationLoop& loop() { return loop_; }
  // The main window; null when headless.
  MainWindow* window() { return window_.get(); }
  // The face without widgets; null on a window.
  HeadlessView* headless() { return headless_.get(); }

  // SIGTERM and SIGINT end the program as the close box does.
  void InstallSignalHandlers();
  // Start-up: on the station's own thread, which then runs its loop; on the
  // caller's thread at once.
  void Start();
  // Runs `call` on the station's thread (now, on the caller's).
  void OnStation(std::function<void()> call);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Connect();

  Threading threading_;
  StationLoop loop_;
  SpawnProgramStarter programs_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<WindowBridge> bridge_;
  std::unique_ptr<HeadlessView> headless_;
  std::unique_ptr<Station> station_;
  // Outside callers' requests, carried to the station's loop.
  JobIntake* intake_ = nullptr;
  std::unique_ptr<StationRemote> remote_;
  std::unique_ptr<ControlSocket> control_socket_;
  std::unique_ptr<TerminationSignals> signals_;
  std::thread thread_;
  std::atomic<bool> finished_{false};  // the station's thread has left its loop
};

}  // namespace ermolux
