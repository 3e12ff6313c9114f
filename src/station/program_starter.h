// Starts a program without waiting for it and without a shell (the outside
// converter, "cop2erm.bat" through sh): the program and its arguments are
// passed as a list, so nothing that came from outside can change what runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "station/station_ports.h"

namespace ermolux {

class SpawnProgramStarter : public ProgramStarter {
 public:
  ~SpawnProgramStarter() override;
  // Looks the program up in PATH as a command line would; false when it
  // cannot be started.
  bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) override;

 private:
  // Collects the programs that have ended since, so none is left a zombie.
  void Reap();
  std::vector<pid_t> children_;
};

}  // namespace ermolux
