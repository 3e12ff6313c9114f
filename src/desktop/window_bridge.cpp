#include "desktop/window_bridge.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "desktop/main_window.h"

namespace ermolux {

WindowBridge::WindowBridge(MainWindow& window, std::function<void(std::function<void()>)> to_station)
    : window_(&window), to_station_(std::move(to_station)), status_(window.Status()) {}

void WindowBridge::Queue(std::function<void(MainWindow&)> call) {
  CarryWaitingProgress();
  Post(std::move(call));
}

void WindowBridge::Post(std::function<void(MainWindow&)> call) {
  MainWindow* window = window_.data();
  if (window == nullptr) return;
  if (QThread::currentThread() == window->thread()) {
    call(*window);
    return;
  }
  QPointer<MainWindow> guard(window);
  QMetaObject::invokeMethod(
      window,
      [guard, call = std::move(call)] {
        if (!guard.isNull()) call(*guard);
      },
      Qt::QueuedConnection);
}

void WindowBridge::Wait(const std::function<void(MainWindow&)>& call) {
  CarryWaitingProgress();
  MainWindow* window = window_.data();
  if (window == nullptr) return;
  if (QThread::currentThread() == window->thread()) {
    call(*window);
    return;
  }
  // Queued calls made before this one run first: Qt's queue keeps the order.
  QMetaObject::invokeMethod(
      window, [window, &call] { call(*window); }, Qt::BlockingQueuedConnection);
}

void WindowBridge::SetStatus(const std::string& text) {
  {
    std::lock_guard lock(status_mutex_);
    status_ = text;
  }
  Queue([text](MainWindow& w) { w.SetStatus(text); });
}

std::string WindowBridge::Status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void WindowBridge::SetTitle(const std::string& text) {
  Queue([text](MainWindow& w) { w.SetTitle(text); });
}

void WindowBridge::Repaint() {
  Queue([](MainWindow& w) { w.Repaint(); });
}

void WindowBridge::SetVisible(bool visible) {
  Queue([visible](MainWindow& w) { w.SetVisible(visible); });
}

void WindowBridge::SetProgressMaximum(int maximum) {
  Queue([maximum](MainWindow& w) { w.SetProgressMaximum(maximum); });
}

void WindowBridge::SetProgressValue(int value) {
  using Clock = std::chrono::steady_clock;
  MainWindow* window = window_.data();
  if (window == nullptr) return;
  if (QThread::currentThread() == window->thread()) {
    Queue([value](MainWindow& w) { w.SetProgressValue(value); });
    return;
  }
  Progress& progress = *progress_;
  std::unique_lock lock(progress.mutex);
  progress.latest = value;
  const Clock::time_point now = Clock::now();
  const Clock::duration since = now - progress.carried_at;
  if (!progress.flush_planned && since >= kProgressFrame) {
    // The first value of a frame goes at once.
    progress.waiting = false;
    progress.carried_at = now;
    lock.unlock();
    Post([value](MainWindow& w) { w.SetProgressValue(value); });
    return;
  }
  progress.waiting = true;
  if (progress.flush_planned) return;
  progress.flush_planned = true;
  lock.unlock();
  // At the frame's end Qt's thread carries the latest value itself, unless
  // the station's next call has carried it already.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(Clock::duration::zero(), kProgressFrame - since));
  std::shared_ptr<Progress> shared = progress_;
  Post([shared, left](MainWindow& w) {
    QPointer<MainWindow> guard(&w);
    QTimer::singleShot(left, &w, [shared, guard] {
      std::unique_lock frame_lock(shared->mutex);
      shared->flush_planned = false;
      if (!shared->waiting || guard.isNull()) return;
      shared->waiting = false;
      shared->carried_at = Clock::now();
      const int latest = shared->latest;
      frame_lock.unlock();
      guard->SetProgressValue(latest);
    });
  });
}

void WindowBridge::CarryWaitingProgress() {
  Progress& progress = *progress_;
  std::unique_lock lock(progress.mutex);
  if (!progress.waiting) return;
  progress.waiting = false;
  progress.carried_at = std::chrono::steady_clock::now();
  const int value = progress.latest;
  lock.unlock();
  Post([value](MainWindow& w) { w.SetProgressValue(value); });
}

BoxAnswer WindowBridge::ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                                    BoxButtons buttons) {
  BoxAnswer answer = BoxAnswer::Ok;
  Wait([&](MainWindow& w) { answer = w.ShowMessage(text, caption, icon, buttons); });
  return answer;
}

void WindowBridge::SetEnabled(Control control, bool enabled) {
  Queue([control, enabled](MainWindow& w) { w.SetEnabled(control, enabled); });
}

void WindowBridge::SetStartDefault(bool is_default) {
  Queue([is_default](MainWindow& w) { w.SetStartDefault(is_default); });
}

void WindowBridge::SetCounter(const std::string& text) {
  Queue([text](MainWindow& w) { w.SetCounter(text); });
}

void WindowBridge::ShowValueFields(const ValueFields& fields) {
  Queue([fields](MainWindow& w) { w.ShowValueFields(fields); });
}

void WindowBridge::DrawLine(const std::string& line) {
  Queue([line](MainWindow& w) { w.DrawLine(line); });
}

void WindowBridge::ClearDrawnText() {
  Queue([](MainWindow& w) { w.ClearDrawnText(); });
}

void WindowBridge::OpenParameters(const ParametersDialogHooks& hooks) {
  // The dialog lives on Qt's thread; what it asks of the station goes back
  // to the station's thread, and its message boxes are the window's own.
  ParametersDialogHooks carried = hooks;
  auto on_station = to_station_;
  auto carry = [on_station](std::function<void()> hook) -> std::function<void()> {
    if (!hook) return hook;
    return [on_station, hook] { on_station(hook); };
  };
  carried.timer2_off = carry(hooks.timer2_off);
  carried.timer2_on = carry(hooks.timer2_on);
  carried.end_program = carry(hooks.end_program);
  if (hooks.fatal) {
    auto fatal = hooks.fatal;
    carried.fatal = [on_station, fatal](const Failure& failure) { on_station([fatal, failure] { fatal(failure); }); };
  }
  // The dialog's save and restore run on Qt's thread, where the station's
  // handlers never run: nothing of the station can start inside them.
  carried.as_handler = nullptr;
  Queue([carried](MainWindow& w) {
    ParametersDialogHooks own = carried;
    own.view = &w;
    w.OpenParameters(own);
  });
}

void WindowBridge::ShowAbout() {
  Queue([](MainWindow& w) { w.ShowAbout(); });
}

void WindowBridge::OpenHelpText() {
  Queue([](MainWindow& w) { w.OpenHelpText(); });
}

void WindowBridge::CloseAll() {
  Wait([](MainWindow& w) { w.CloseAll(); });
}

}  // namespace ermolux
