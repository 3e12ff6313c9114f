// The main window as the station's thread sees it. The station calls its
// OperatorView and StationWindow from its own thread; each call is carried
// to Qt's thread, in the order it was made: a call that returns nothing is
// queued and the station goes on, a call that needs an answer (a message
// box, the parameters dialog's opening) waits for it. A call made on Qt's
// thread itself goes straight to the window. The parameters dialog's hooks
// run on Qt's thread and are carried back to the station's.
//
// The progress bar's value comes once a print-file line, which on a fast
// register is every few microseconds: it is carried at most once a frame
// (kProgressFrame). A value set within a frame of the last one carried waits
// (the latest replacing an earlier one) and is carried at the frame's end,
// or before the station's next other call, so what follows it still shows
// after it. Qt's thread thus wakes at most twice a frame for the bar, and
// the register's next command never waits for it.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/operator_view.h"
#include "station/station_ports.h"

namespace ermolux {

class MainWindow;

class WindowBridge : public OperatorView, public StationWindow {
 public:
  // The progress bar's values are carried at most this often: a screen's
  // frame, a little less than the eye tells apart.
  static constexpr std::chrono::milliseconds kProgressFrame{20};

  // `to_station` runs a call on the station's thread (it posts it there, or
  // runs it at once when the station shares Qt's thread).
  WindowBridge(MainWindow& window, std::function<void(std::function<void()>)> to_station);

  // OperatorView
  void SetStatus(const std::string& text) override;
  std::string Status() const override;
  void SetTitle(const std::string& text) override;
  void Repaint() override;
  void SetVisible(bool visible) override;
  void SetProgressMaximum(int maximum) override;
  void SetProgressValue(int value) override;
  BoxAnswer ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxButtons buttons) override;
  void ProcessEvents() override {}

  // StationWindow
  void SetEnabled(Control control, bool enabled) override;
  void SetStartDefault(bool is_default) override;
  void SetCounter(const std::string& text) override;
  void ShowValueFields(const ValueFields& fields) override;
  void DrawLine(const std::string& line) override;
  void ClearDrawnText() override;
  void OpenParameters(const ParametersDialogHooks& hooks) override;
  void ShowAbout() override;
  void OpenHelpText() override;
  void CloseAll() override;

 private:
  // Runs `call` on Qt's thread: queued, or waiting for it to end; a
  // progress value still waiting is carried first.
  void Queue(std::function<void(MainWindow&)> call);
  void Wait(const std::function<void(MainWindow&)>& call);
  // Queues `call` for Qt's thread, or runs it at once on that thread.
  void Post(std::function<void(MainWindow&)> call);
  // Carries the progress value that waits, if one does.
  void CarryWaitingProgress();

  // The progress value between the station's thread and Qt's.
  struct Progress {
    std::mutex mutex;
    int latest = 0;
    bool waiting = false;        // `latest` is not carried yet
    bool flush_planned = false;  // Qt's thread carries it at the frame's end
    std::chrono::steady_clock::time_point carried_at{};
  };
  // Shared with the frame's timer on Qt's thread, which may outlive the bridge.
  std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();

  QPointer<MainWindow> window_;
  std::function<void(std::function<void()>)> to_station_;
  // The status text as the station last set it: the station reads it back
  // without waiting for Qt's thread.
  mutable std::mutex status_mutex_;
  std::string status_;
};

}  // namespace ermolux
