// ecrsim: the register simulator program. See --help.
#include <signal.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_options.h"
#include "simulator.h"

namespace {

// A signal handler receives no object of ours, so it finds the simulator here. Null means there is
// nothing to stop.
ecrsim::Simulator* running = nullptr;

extern "C" void OnSignal(int) {
  if (running != nullptr) running->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    ecrsim::SimOptions options = ecrsim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << ecrsim::kUsage;
      return 0;
    }
    if (options.version) {
      // Installed under another name than the source tree's: the name it was started by.
      const std::string name = argv[0];
      // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
      // printed; "/opt/ecrsim" gives "ecrsim".
      std::cout << name.substr(name.find_last_of('/') + 1) << " " << ECRSIM_VERSION << "\n";
      return 0;
    }
    ecrsim::Simulator simulator(options);
    running = &simulator;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    // std::endl flushes, so a program reading this output through a pipe gets the path before Run
    // starts.
    std::cout << simulator.DevicePath() << std::endl;
    simulator.OnNewDevice([](const std::string& path) { std::cout << path << std::endl; });
    simulator.Run();
    simulator.WriteReceipt(true);
    running = nullptr;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
}
