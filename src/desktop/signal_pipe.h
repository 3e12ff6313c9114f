// SIGTERM and SIGINT delivered into the event loop: the signal handler only
// writes one byte into a pipe, and a socket notifier on the pipe's other end
// emits `terminationRequested` on the main thread, where the station ends the
// program as the close box does.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ermolux {

class SignalPipe : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers for SIGTERM and SIGINT. One instance per process.
  explicit SignalPipe(QObject* parent = nullptr);
  ~SignalPipe() override;

  // True when a signal has come that the event loop has not yet delivered;
  // a loop that blocks the program checks it between its steps.
  static bool Pending();

 signals:
  void terminationRequested(int signal_number);

 private:
  void OnReadable();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ermolux
