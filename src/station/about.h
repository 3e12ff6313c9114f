// The about window `frmAbout`: the program's title and its edition's version,
// a technical-support description, "OK" and the system-information button.
#pragma once

#include <string>

#include "common/edition.h"

namespace ermolux {

class MainWindow;

// "Version " and major.minor.revision of an edition's program.
std::string VersionText(Edition edition);

// The text of "System Information Is Unavailable At This Time": the
// system-information tool does not exist on this platform.
inline constexpr const char* kSysInfoUnavailable = "System Information Is Unavailable At This Time";

// Opens the about window, not modal; the main window stays usable. "OK"
// closes it and shows the main window again.
void ShowAboutWindow(MainWindow& window);

}  // namespace ermolux
