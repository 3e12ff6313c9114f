/*
 * Turns calls into entries of a shared batch that Qt's thread empties. Queue adds an entry and
 * posts a wake-up only when none is outstanding; Take swaps the entries out and hands them to Run,
 * which merges progress values and repaints. Wait empties the batch first and then runs its call
 * while the caller blocks. The batch's mutex covers the entries and both flags, but is never held
 * while a call runs on the window.
 */
#include "desktop/window_bridge.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <optional>
#include <utility>

#include "desktop/main_window.h"

namespace ermolux {

WindowBridge::WindowBridge(MainWindow& window, std::function<void(std::function<void()>)> to_station)
    : window_(&window), to_station_(std::move(to_station)), status_(window.Status()) {}

// Merges as it goes: value 3, value 7, repaint, maximum 50, value 1 becomes value 7, maximum 50,
// value 1, repaint. Calls of the other kind do not flush a pending value, so they run before it is
// set.
void WindowBridge::Run(std::vector<Call>& calls, MainWindow& window) {
  std::optional<int> value;
  bool repaint = false;
  for (Call& call : calls) {
    switch (call.kind) {
      case CallKind::kProgressValue:
        value = call.value;
        break;
      case CallKind::kRepaint:
        repaint = true;
        break;
      case CallKind::kProgressMaximum:
        // A value set before a new maximum belongs to the old one.
        if (value) window.SetProgressValue(*value);
        // Without the reset the old value would be set again at the end, against the new maximum.
        value.reset();
        call.run(window);
        break;
      case CallKind::kOther:
        call.run(window);
        break;
    }
  }
  if (value) window.SetProgressValue(*value);
  if (repaint) window.Repaint();
}

// With `next_frame` this is one link of a chain: it arms a timer that calls it again, until a link
// finds the batch empty. Without it the waiting calls are run once and the chain is left as it is.
void WindowBridge::Take(const std::shared_ptr<Batch>& batch, MainWindow& window, bool next_frame) {
  std::vector<Call> calls;
  {
    std::lock_guard lock(batch->mutex);
    if (batch->taking) {
      // A window's own event loop inside a call of the batch: the calls
      // that came since wait for the batch to end, so none overtakes.
      if (!next_frame) return;
    } else {
      calls.swap(batch->calls);
      // `awake` is cleared under the lock that Queue pushes under, so a new call is either in this
      // swap or finds the flag false and posts a wake-up. Without `next_frame` the flag stays,
      // since a timer or wake-up may still be on its way.
      if (calls.empty()) {
        // Idle: the next call wakes Qt's thread at once.
        if (next_frame) batch->awake = false;
        return;
      }
      batch->taking = true;
    }
  }
  // Empty here means that a timer fired inside a running batch: there is nothing to run, and
  // `taking` belongs to the outer Take, but the timer below must still be armed or the chain would
  // end with `awake` set.
  if (!calls.empty()) {
    Run(calls, window);
    std::lock_guard lock(batch->mutex);
    batch->taking = false;
  }
  if (!next_frame) return;
  QPointer<MainWindow> guard(&window);
  QTimer::singleShot(kFrame, &window, [batch, guard] {
    if (!guard.isNull()) Take(batch, *guard, true);
  });
}

void WindowBridge::Queue(Call call) {
  MainWindow* window = window_.data();
  if (window == nullptr) return;
  if (QThread::currentThread() == window->thread()) {
    // Calls queued earlier from the other thread go first, then this one runs as a batch of its
    // own, so a value or repaint takes effect before Queue returns.
    Take(batch_, *window, false);
    std::vector<Call> one;
    one.push_back(std::move(call));
    Run(one, *window);
    return;
  }
  {
    std::lock_guard lock(batch_->mutex);
    batch_->calls.push_back(std::move(call));
    // A thousand calls within one frame cost one wake-up: the first sets `awake`, the others only
    // add to the batch.
    if (batch_->awake) return;
    batch_->awake = true;
  }
  QPointer<MainWindow> guard(window);
  QMetaObject::invokeMethod(
      window,
      [batch = batch_, guard] {
        if (!guard.isNull()) Take(batch, *guard, true);
      },
      Qt::QueuedConnection);
}

void WindowBridge::Wait(const std::function<void(MainWindow&)>& call) {
  MainWindow* window = window_.data();
  if (window == nullptr) return;
  // A blocking queued call to the thread it is made from would deadlock, so this case runs
  // directly.
  if (QThread::currentThread() == window->thread()) {
    Take(batch_, *window, false);
    call(*window);
    return;
  }
  // The calls made before this one run first.
  QMetaObject::invokeMethod(
      window,
      [batch = batch_, window, &call] {
        Take(batch, *window, false);
        call(*window);
      },
      Qt::BlockingQueuedConnection);
}

void WindowBridge::SetStatus(const std::string& text) {
  {
    // The lock ends before Queue, which on Qt's thread runs the window's code at once.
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

void WindowBridge::Repaint() { Queue(Call{CallKind::kRepaint, nullptr, 0}); }

void WindowBridge::SetVisible(bool visible) {
  Queue([visible](MainWindow& w) { w.SetVisible(visible); });
}

void WindowBridge::SetProgressMaximum(int maximum) {
  Queue(
      Call{CallKind::kProgressMaximum, [maximum](MainWindow& w) { w.SetProgressMaximum(maximum); }, 0});
}

void WindowBridge::SetProgressValue(int value) { Queue(Call{CallKind::kProgressValue, nullptr, value}); }

BoxAnswer WindowBridge::ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                                    BoxButtons buttons) {
  // This answer stands when the window is already gone, because Wait then returns without running
  // the call.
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
    // An empty hook stays empty; wrapped, it would look set and fail when called.
    if (!hook) return hook;
    return [on_station, hook] { on_station(hook); };
  };
  carried.timer2_off = carry(hooks.timer2_off);
  carried.timer2_on = carry(hooks.timer2_on);
  carried.end_program = carry(hooks.end_program);
  if (hooks.fatal) {
    auto fatal = hooks.fatal;
    // The failure is captured by value, as the reference may no longer be valid when the station's
    // thread gets to it.
    carried.fatal = [on_station, fatal](const Failure& failure) {
      on_station([fatal, failure] { fatal(failure); });
    };
  }
  // The dialog's save and restore run on Qt's thread, where the station's
  // handlers never run: nothing of the station can start inside them.
  carried.as_handler = nullptr;
  Queue([carried](MainWindow& w) {
    // The captured hooks are const inside the lambda, so the view is set in a copy.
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
