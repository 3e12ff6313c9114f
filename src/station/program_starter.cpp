#include "station/program_starter.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace ermolux {

SpawnProgramStarter::~SpawnProgramStarter() { Reap(); }

void SpawnProgramStarter::Reap() {
  std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool SpawnProgramStarter::StartDetached(const std::string& program,
                                        const std::vector<std::string>& arguments) {
  Reap();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A session of its own: a signal meant for the station's terminal does not
  // reach the program, which outlives the station as it would on its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return false;
  children_.push_back(pid);
  return true;
}

}  // namespace ermolux
