// The whole life of one program: command line, window, start-up, event loop.
#pragma once

#include "common/edition.h"

namespace ermolux {

// Runs the station of `edition` with the process's arguments; returns the
// program's exit status.
int RunProgram(Edition edition, int argc, char** argv);

}  // namespace ermolux
