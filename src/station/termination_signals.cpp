#include "station/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "common/termination.h"

namespace ermolux {
namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending = 0;

// SIGHUP (the terminal or the session went) ends the program as SIGTERM
// does: the job is kept, never cut mid-command.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int signal_number) {
  if (g_pending != 0) _exit(128 + signal_number);
  g_pending = 1;
  // A wait for a silent register ends at once; an answering one finishes.
  RequestTermination(signal_number);
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(EventLoop& loop, std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  watch_ = loop.WatchReadable(g_pipe[0], [this] { OnReadable(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kSignals) sigaction(signal_number, &action, nullptr);
  // A log reader that went away (a closed pipe on standard error) or a
  // converter that ended early must not end the program mid-receipt: a
  // failed write is a failed write, nothing more.
  std::signal(SIGPIPE, SIG_IGN);
}

TerminationSignals::~TerminationSignals() {
  for (int signal_number : kSignals) std::signal(signal_number, SIG_DFL);
  watch_.reset();
  if (g_pipe[0] >= 0) ::close(g_pipe[0]);
  if (g_pipe[1] >= 0) ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  g_pending = 0;
}

void TerminationSignals::OnReadable() {
  unsigned char byte = 0;
  int signal_number = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) signal_number = byte;
  if (signal_number == 0) return;
  g_pending = 0;
  on_signal_(signal_number);
}

}  // namespace ermolux
