// A request to end the program, made by SIGTERM or SIGINT. The signal
// handler only records it (async-signal-safe); a long step that waits for
// the register looks at it, so a silent register does not keep the program
// from ending while one that answers finishes its receipt.
#pragma once

namespace ermolux {

// Records `signal_number`; safe to call from a signal handler.
void RequestTermination(int signal_number);

// The signal that asked the program to end, 0 while none did.
int TerminationRequested();

// Forgets a request (tests).
void ClearTerminationRequest();

}  // namespace ermolux
