// The main window as the station's thread sees it. The station calls its
// OperatorView and StationWindow from its own thread; each call is carried
// to Qt's thread, in the order it was made: a call that returns nothing is
// queued and the station goes on, a call that needs an answer (a message
// box, the parameters dialog's opening) waits for it. A call made on Qt's
// thread itself goes straight to the window. The parameters dialog's hooks
// run on Qt's thread and are carried back to the station's.
//
// The station shows a job's progress once a print-file line (the bar's
// value, the printing status and title, a repaint), which on a fast register
// is every few microseconds. Calls that return nothing therefore wait in a
// batch that Qt's thread takes whole: at once when it is idle, and then at
// most once a frame (kFrame) while calls keep coming, so Qt's thread wakes
// once a frame, not once a line, and the register's next command never waits
// for it. Within a batch the calls run in order, but the bar's value is set
// once, to the latest one (before a new maximum, and at the batch's end), and
// the repaints asked for are done once, at the batch's end: what the window
// shows when the batch is done is what each call in turn would have left. A
// call that needs an answer runs after every call made before it.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/operator_view.h"
#include "station/station_ports.h"

namespace ermolux {

class MainWindow;

class WindowBridge : public OperatorView, public StationWindow {
 public:
  // While calls keep coming, Qt's thread takes them at most this often: a
  // screen's frame, a little less than the eye tells apart.
  static constexpr std::chrono::milliseconds kFrame{20};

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
  // What a call does to the window, for the batch: the bar's value and a
  // repaint are done once a batch; every other call runs as it comes.
  enum class CallKind { kOther, kProgressMaximum, kProgressValue, kRepaint };
  struct Call {
    CallKind kind = CallKind::kOther;
    std::function<void(MainWindow&)> run;  // kOther, kProgressMaximum
    int value = 0;                         // kProgressValue
  };
  // The calls on their way to Qt's thread. Shared with what Qt's thread
  // runs (the frame's timer), which may outlive the bridge.
  struct Batch {
    std::mutex mutex;
    std::vector<Call> calls;
    // Qt's thread will take the calls that come: a wake-up is queued, or the
    // frame's timer runs. The station's thread wakes it only when not.
    bool awake = false;
    bool taking = false;  // Qt's thread runs a batch now
  };

  // Runs `call` on Qt's thread after every call before it: in the batch, or
  // at once on Qt's thread itself.
  void Queue(Call call);
  void Queue(std::function<void(MainWindow&)> call) {
    Queue(Call{CallKind::kOther, std::move(call), 0});
  }
  // Runs `call` on Qt's thread after every call before it and waits for it to end.
  void Wait(const std::function<void(MainWindow&)>& call);
  // On Qt's thread: runs the calls that wait. With `next_frame`, the calls
  // that come within the next frame wait for its end.
  static void Take(const std::shared_ptr<Batch>& batch, MainWindow& window, bool next_frame);
  static void Run(std::vector<Call>& calls, MainWindow& window);

  std::shared_ptr<Batch> batch_ = std::make_shared<Batch>();
  QPointer<MainWindow> window_;
  std::function<void(std::function<void()>)> to_station_;
  // The status text as the station last set it: the station reads it back
  // without waiting for Qt's thread.
  mutable std::mutex status_mutex_;
  std::string status_;
};

}  // namespace ermolux
