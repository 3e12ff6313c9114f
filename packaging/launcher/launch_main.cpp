// ermolux-launch: starts a program in its working folder, laying the folder
// down with default settings on first use. The desktop entries and the
// service units start the programs through it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/project_version.h"
#include "packaging/launcher/find_register.h"
#include "packaging/launcher/first_start.h"
#include "packaging/launcher/start_port.h"

namespace {

namespace fs = std::filesystem;
using namespace ermolux::launch;

// Printed on stdout for --help and on stderr for an unusable command line. It repeats by hand the
// program names of IsKnownProgram, the settings of DefaultParameters and the rates of
// kDefaultVatRates, so a change to any of those has to be made here too.
const char kUsage[] =
    "Usage: ermolux-launch [--auto-start] PROGRAM [ARGUMENT]...\n"
    "       ermolux-launch --find-register [PORT]... [--baud N] [--save [--program PROGRAM]]\n"
    "Starts PROGRAM (ermolux, ermolux4vanta or ermolux4vanta1) in its working\n"
    "folder with the ARGUMENTs given. On first use the folder is created with a\n"
    "job folder \"jobs\", a param.ini (print-manager mode, port com1 at 9600, job\n"
    "file \"print\" in the job folder, automatic start off) and a vats.dat with\n"
    "the rates 24, 13, 6, 0 and 0; files that exist are left as they are.\n"
    "Without ARGUMENTs (but --auto-start) the port in param.ini is opened and\n"
    "closed first, sending nothing; when it cannot be opened the register is\n"
    "looked for as --find-register does: a single register found is saved in\n"
    "param.ini and used, otherwise PROGRAM starts with its parameters dialog\n"
    "open (--settings) to pick the port, or headless keeps trying it.\n"
    "\n"
    "  --auto-start  the program starts printing as soon as the register\n"
    "                answers, whatever param.ini says, and a param.ini written\n"
    "                now says so too (for a service)\n"
    "  --help        show this text\n"
    "  --version     show the launcher's version\n"
    "\n"
    "--find-register sends the register's search command alone to each PORT (a\n"
    "device path, comN or tcp://HOST:PORT), or to every serial device present\n"
    "(/dev/serial/by-id first, then USB and ACM adapters, then ttyS ports with a\n"
    "UART), at N baud (9600), and prints \"PORT TIME\" for each that answers like a\n"
    "register; what became of the others goes to standard error. A device that\n"
    "another program holds is skipped untouched. --save writes the single answer\n"
    "into the [port] line of PROGRAM's (ermolux's) param.ini, laying its working\n"
    "folder down when it is new. Exit status 0 when a register answered (and was\n"
    "saved), 1 when none did or --save found more than one.\n"
    "\n"
    "The working folder is $ERMOLUX_HOME when set, else\n"
    "$XDG_DATA_HOME/ermolux/PROGRAM, else ~/.local/share/ermolux/PROGRAM.\n"
    "Exit status: the program's own; 1 when the folder cannot be prepared or the\n"
    "program cannot be started, 2 for a command line that is not usable.\n";

// The folder of this launcher's own executable: the programs are installed
// beside it.
fs::path OwnFolder(const char* argv0) {
  // The link in /proc gives the real file, so a launcher started through a symbolic link still
  // finds the programs beside the real one. The fallback resolves argv0 against the current
  // directory and therefore has to run before main changes it.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) self = fs::absolute(argv0);
  return self.parent_path();
}

// The programs run headless (and have no dialog to open) with
// ERMOLUX_HEADLESS=1, or when neither DISPLAY nor WAYLAND_DISPLAY is set.
bool RunsHeadless() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  // Only the exact text "1" forces headless. Any other value, "0" included, leaves the decision to
  // the two display variables, so "0" without a display is still headless.
  const char* headless = std::getenv("ERMOLUX_HEADLESS");
  if (headless != nullptr && std::strcmp(headless, "1") == 0) return true;
  return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

// Returns the exit status 1, so that a caller can report and leave in one return statement.
int Fail(const std::string& text) {
  std::fprintf(stderr, "ermolux-launch: %s\n", text.c_str());
  return 1;
}

}  // namespace

// Either answers a request of its own (--help, --version, --find-register) or goes through a
// start: prepare the folder, enter it, check the port, then replace this process with the program.
// `first` is the index of the program name, 1 or, after --auto-start, 2.
int main(int argc, char** argv) {
  int first = 1;
  bool auto_start = false;
  // The launcher's own options are recognised only in front of the program name; a --help after it
  // is handed to the program.
  if (first < argc && std::strcmp(argv[first], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first < argc && std::strcmp(argv[first], "--version") == 0) {
    std::printf("ermolux-launch %s\n", ermolux::kProjectVersion);
    return 0;
  }
  if (first < argc && std::strcmp(argv[first], "--find-register") == 0) {
    std::string problem;
    // Everything after --find-register belongs to the search, so it cannot be combined with
    // starting a program.
    const auto request = ParseFindRegister(std::vector<std::string>(argv + first + 1, argv + argc), problem);
    if (!request) {
      std::fprintf(stderr, "ermolux-launch: %s\n", problem.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    }
    return FindRegister(*request, ProcessEnvironment, std::cout, std::cerr);
  }
  if (first < argc && std::strcmp(argv[first], "--auto-start") == 0) {
    auto_start = true;
    ++first;
  }
  // The name is checked before it becomes part of a path, so only the known programs are started
  // and an unknown name creates no folder.
  if (first >= argc || !IsKnownProgram(argv[first])) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string program = argv[first];
  // Worked out before chdir, while a relative argv[0] still refers to the directory that the
  // launcher was called from.
  const fs::path executable = OwnFolder(argv[0]) / program;

  fs::path folder;
  try {
    folder = WorkingFolder(program, ProcessEnvironment);
    // auto_start matters here only if param.ini has to be written; for an existing file the option
    // handed to the program does the work.
    const Prepared prepared = PrepareWorkingFolder(folder, auto_start);
    if (prepared.parameters || prepared.vat_rates)
      ermolux::LogEvent("working folder " + folder.string() + " prepared with default " +
                        (prepared.parameters && prepared.vat_rates ? "param.ini and vats.dat"
                         : prepared.parameters                     ? "param.ini"
                                                                   : "vats.dat"));
  } catch (const std::exception& failure) {
    return Fail("cannot prepare the working folder " + folder.string() + ": " + failure.what());
  }
  // The process keeps this directory through execv, and the program reads param.ini and vats.dat
  // from it.
  if (chdir(folder.c_str()) != 0)
    return Fail("cannot enter " + folder.string() + ": " + std::strerror(errno));

  // The program's arguments: --auto-start passes on, so that a service
  // prints whatever an older param.ini says of the automatic start.
  std::vector<std::string> given(argv + first + 1, argv + argc);
  // With "--auto-start ermolux a.txt", `given` starts as {a.txt} and becomes {--auto-start,
  // a.txt}; a.txt then makes ChecksPortBeforeStart false and the port is left alone.
  if (auto_start) given.insert(given.begin(), "--auto-start");
  // The port is touched only for a plain start, since && skips CheckStartPort otherwise. Only
  // kNotFound changes the start; a port that opens, was just saved or could not be checked lets
  // the program run as asked.
  if (ChecksPortBeforeStart(given) &&
      CheckStartPort(fs::current_path()).outcome == StartPort::kNotFound) {
    // Headless there is no dialog to open, so --settings is not added.
    if (RunsHeadless()) {
      ermolux::LogEvent("starting " + program + " headless; it keeps trying the port of param.ini");
    } else {
      ermolux::LogEvent("starting " + program + " with its parameters dialog open, to pick the port");
      given.push_back("--settings");
    }
  }
  // execv wants a null-terminated array of pointers. They point into the strings of `given`, which
  // must not change from here on. The first entry is the bare program name, while the full path
  // goes to execv separately.
  std::vector<char*> arguments;
  arguments.push_back(argv[first]);
  for (std::string& argument : given) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  // On success execv does not return: the program takes over this process and its exit status
  // becomes the launcher's. The line after it runs only on failure.
  execv(executable.c_str(), arguments.data());
  return Fail("cannot start " + executable.string() + ": " + std::strerror(errno));
}
