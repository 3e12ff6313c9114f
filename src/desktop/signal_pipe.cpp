#include "desktop/signal_pipe.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "common/termination.h"

namespace ermolux {

namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending = 0;

// A second signal while the first still waits for the event loop (the
// program blocked in a long exchange) ends the process at once; the
// platform closes the port.
void OnSignal(int signal_number) {
  if (g_pending != 0) _exit(128 + signal_number);
  g_pending = 1;
  // A wait for a silent register ends at once; an answering one finishes.
  RequestTermination(signal_number);
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalPipe::OnReadable);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

SignalPipe::~SignalPipe() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  delete notifier_;
  notifier_ = nullptr;
  if (g_pipe[0] >= 0) ::close(g_pipe[0]);
  if (g_pipe[1] >= 0) ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  g_pending = 0;
}

bool SignalPipe::Pending() { return g_pending != 0; }

void SignalPipe::OnReadable() {
  unsigned char byte = 0;
  int signal_number = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) signal_number = byte;
  if (signal_number == 0) return;
  g_pending = 0;
  emit terminationRequested(signal_number);
}

}  // namespace ermolux
