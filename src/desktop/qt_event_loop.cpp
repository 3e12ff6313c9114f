/*
 * Turns each request of the station into a Qt object whose signal runs the caller's function from
 * the event loop. Timers and descriptor watches belong to the caller, and destroying one ends its
 * callbacks. Posted calls hang on one context object owned by the loop instead. Program starts
 * share none of this state.
 */
#include "desktop/qt_event_loop.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

namespace ermolux {

namespace {

class QtTimer : public Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, std::function<void()> on_timeout) {
    timer_.setInterval(static_cast<int>(interval.count()));
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(on_timeout));
  }
  void Start() override { timer_.start(); }
  void Stop() override { timer_.stop(); }
  // On a running timer Qt counts anew: going from 500 to 200 ms after 400 ms fires 200 ms later,
  // not at once.
  void SetInterval(std::chrono::milliseconds interval) override {
    timer_.setInterval(static_cast<int>(interval.count()));
  }
  std::chrono::milliseconds Interval() const override {
    return std::chrono::milliseconds(timer_.interval());
  }
  bool IsActive() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

class QtReadableWatch : public ReadableWatch {
 public:
  QtReadableWatch(int fd, std::function<void()> on_readable)
      : notifier_(new QSocketNotifier(fd, QSocketNotifier::Read)) {
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, std::move(on_readable));
  }
  ~QtReadableWatch() override {
    // The watch may end inside the notifier's own signal: it is switched
    // off now and deleted later.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
  }
  // A copy would schedule the same notifier for deletion twice.
  QtReadableWatch(const QtReadableWatch&) = delete;
  QtReadableWatch& operator=(const QtReadableWatch&) = delete;

 private:
  QSocketNotifier* notifier_;
};

}  // namespace

QtEventLoop::QtEventLoop() : context_(std::make_unique<QObject>()) {}

QtEventLoop::~QtEventLoop() = default;

std::unique_ptr<Timer> QtEventLoop::MakeTimer(std::chrono::milliseconds interval,
                                              std::function<void()> on_timeout) {
  return std::make_unique<QtTimer>(interval, std::move(on_timeout));
}

void QtEventLoop::Post(std::function<void()> call) {
  // Even with a zero delay the call waits for the event loop, so it never runs inside Post itself.
  QTimer::singleShot(0, context_.get(), std::move(call));
}

std::unique_ptr<ReadableWatch> QtEventLoop::WatchReadable(int fd, std::function<void()> on_readable) {
  return std::make_unique<QtReadableWatch>(fd, std::move(on_readable));
}

bool QtProgramStarter::StartDetached(const std::string& program,
                                     const std::vector<std::string>& arguments) {
  QStringList list;
  // Each argument stays one list entry and no shell splits it, so "a b" arrives whole; c_str()
  // ends it at the first null byte.
  for (const std::string& argument : arguments) list.append(QString::fromLocal8Bit(argument.c_str()));
  return QProcess::startDetached(QString::fromLocal8Bit(program.c_str()), list);
}

}  // namespace ermolux
