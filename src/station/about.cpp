/*
 * Passes the about window's version request straight on to EditionVersionText.
 */
#include "station/about.h"

namespace ermolux {

std::string VersionText(Edition edition) { return EditionVersionText(edition); }

}  // namespace ermolux
