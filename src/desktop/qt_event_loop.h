// The station's timers, posted calls, descriptor watches and program starts
// over Qt's event loop (QTimer, QSocketNotifier, QProcess). Works under a
// QCoreApplication as well as a QApplication.
#pragma once

#include <QObject>

#include <memory>

#include "station/station_ports.h"

namespace ermolux {

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  std::unique_ptr<Timer> MakeTimer(std::chrono::milliseconds interval,
                                   std::function<void()> on_timeout) override;
  void Post(std::function<void()> call) override;
  std::unique_ptr<ReadableWatch> WatchReadable(int fd, std::function<void()> on_readable) override;

 private:
  // Posted calls die with the loop.
  std::unique_ptr<QObject> context_;
};

class QtProgramStarter : public ProgramStarter {
 public:
  bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) override;
};

}  // namespace ermolux
