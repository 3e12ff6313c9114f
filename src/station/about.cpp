#include "station/about.h"


namespace ermolux {

namespace {

struct Version {
  int major;
  int minor;
  int revision;
};

Version EditionVersion(Edition edition) {
  switch (edition) {
    case Edition::General:
      return {6, 0, 0};
    case Edition::Vanta:
      return {1, 0, 0};
    case Edition::Vanta1:
      return {1, 1, 0};
  }
  return {6, 0, 0};
}

}  // namespace

std::string VersionText(Edition edition) {
  const Version version = EditionVersion(edition);
  return "Version " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.revision);
}

}  // namespace ermolux
