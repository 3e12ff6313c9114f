// The launcher's --find-register: which of the computer's serial devices (or
// of the ports named) the register answers on, one line on standard output
// for each port that answers like a register, and with --save the single
// answer written into the working folder's param.ini.
//
// A start whose port cannot be opened can do the same before the program
// starts: FindRegisters (link/register_discovery.h) and, for a single
// answer, SaveRegisterPort.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/register_discovery.h"
#include "packaging/launcher/first_start.h"

namespace ermolux::launch {

struct FindRegisterRequest {
  std::vector<std::string> ports;  // empty: every serial device present
  std::string baud = "9600";
  bool save = false;
  std::string program = "ermolux";  // whose working folder --save writes
};

// Reads the arguments that follow "--find-register": PORT..., --baud N,
// --save, --program NAME. Nothing, with `problem` said, for arguments that
// are not usable.
std::optional<FindRegisterRequest> ParseFindRegister(const std::vector<std::string>& arguments,
                                                     std::string& problem);

// Lays the working folder down when it is new (as a start would) and sets
// the port in its param.ini, keeping everything else. Throws
// std::runtime_error or ermolux::Failure.
void SaveRegisterPort(const std::filesystem::path& folder, const std::string& port);

// Runs the search: a line "PORT ANSWER-TIME" on `out` for each port that
// answers like a register, what became of the others on `err`. Returns the
// exit status: 0 when a register answered (and, with --save, its port was
// saved), 1 when none did, or when --save found more than one (nothing is
// saved then) or could not save.
int FindRegister(const FindRegisterRequest& request, const Environment& environment, std::ostream& out,
                 std::ostream& err, std::chrono::milliseconds answer_wait = kDiscoveryAnswerWait,
                 const DeviceRoots& roots = {});

}  // namespace ermolux::launch
