// The help text: ermolux.txt of the working directory opened in the
// desktop's text viewer.
#pragma once

namespace ermolux {

inline constexpr const char* kHelpFileName = "ermolux.txt";

// Opens ermolux.txt in the desktop's text viewer without waiting for it. A
// missing file is the viewer's concern; a viewer that cannot be started is
// logged.
void OpenHelpText();

}  // namespace ermolux
