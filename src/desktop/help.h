// The help text: ermolux.txt opened in the desktop's text viewer, the
// working directory's own when it has one, else the one the package installs
// (common/installed_files.h).
#pragma once

namespace ermolux {

// Opens the help text in the desktop's text viewer without waiting for it. A
// missing file is the viewer's concern; a viewer that cannot be started is
// logged.
void OpenHelpText();

}  // namespace ermolux
