// What the about window shows: the edition's version, and the text of the
// system-information button.
#pragma once

#include <string>

#include "common/edition.h"

namespace ermolux {

// "Version " and major.minor.revision of an edition's program.
std::string VersionText(Edition edition);

// The text of "System Information Is Unavailable At This Time": the
// system-information tool does not exist on this platform.
inline constexpr const char* kSysInfoUnavailable = "System Information Is Unavailable At This Time";

}  // namespace ermolux
