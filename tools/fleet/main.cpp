// ermolux-fleet: see fleet.h.
#include <iostream>

#include "common/project_version.h"
#include "fleet.h"

int main(int argc, char** argv) {
  std::string problem;
  const auto line = ermolux::fleet::ParseCommandLine(argc, argv, problem);
  // No line means `problem` holds the reason; Run is never reached, and the caller sees 2.
  if (!line) {
    std::cerr << "ermolux-fleet: " << problem << "\n(ermolux-fleet --help tells how it is used)"
              << std::endl;
    return ermolux::fleet::kUnusable;
  }
  // Tested before version, so help wins when both are set.
  if (line->help) {
    std::cout << ermolux::fleet::kUsage;
    return 0;
  }
  if (line->version) {
    std::cout << "ermolux-fleet " << ermolux::kProjectVersion << std::endl;
    return 0;
  }
  // Run's status becomes the process's, such as 5 for an open receipt.
  return ermolux::fleet::Run(*line, std::cout, std::cerr);
}
