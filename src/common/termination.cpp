/*
 * Keeps the last termination signal's number in one flag that a signal handler can set without
 * locking.
 */
#include "common/termination.h"

#include <csignal>

namespace ermolux {
namespace {
volatile std::sig_atomic_t requested = 0;
}  // namespace

void RequestTermination(int signal_number) { requested = signal_number; }

int TerminationRequested() { return requested; }

void ClearTerminationRequest() { requested = 0; }

}  // namespace ermolux
