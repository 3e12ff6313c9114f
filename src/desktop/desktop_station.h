// The station on the desktop: the station's logic with its adapters — the
// main window (or, headless, the face without widgets), the Qt event loop's
// timers and watches, the program starter — and the connections of every
// button, menu entry, the close box and SIGTERM/SIGINT to its handlers.
#pragma once

#include <QObject>

#include <memory>

#include "common/edition.h"
#include "desktop/headless_view.h"
#include "desktop/main_window.h"
#include "desktop/qt_event_loop.h"
#include "station/station.h"

namespace ermolux {

class JobIntake;

class SignalPipe;

class DesktopStation : public QObject {
 public:
  enum class Face { Window, Headless };

  // `intake`: jobs handed in by the HTTP intake (null without it).
  DesktopStation(Edition edition, StationOptions options, Face face, JobIntake* intake = nullptr);
  ~DesktopStation() override;
  DesktopStation(const DesktopStation&) = delete;
  DesktopStation& operator=(const DesktopStation&) = delete;

  Station& station() { return *station_; }
  // The main window; null when headless.
  MainWindow* window() { return window_.get(); }
  // The face without widgets; null on a window.
  HeadlessView* headless() { return headless_.get(); }

  // SIGTERM and SIGINT end the program as the close box does.
  void InstallSignalHandlers();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Connect();

  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<HeadlessView> headless_;
  QtEventLoop loop_;
  QtProgramStarter programs_;
  std::unique_ptr<Station> station_;
  std::unique_ptr<SignalPipe> signals_;
};

}  // namespace ermolux
