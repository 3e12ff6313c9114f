// Writes the default param.ini and vats.dat that the package ships into a
// folder; the job folder there is "jobs/" beside the files.
// Usage: ermolux_write_defaults FOLDER
#include <cstdio>
#include <exception>

#include "packaging/launcher/first_start.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ermolux_write_defaults FOLDER\n", stderr);
    return 2;
  }
  try {
    ermolux::launch::WriteDefaultFiles(argv[1], std::string(ermolux::launch::kJobFolderName) + "/");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ermolux_write_defaults: %s\n", failure.what());
    return 1;
  }
  return 0;
}
