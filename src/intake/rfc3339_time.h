// Times as callers from other systems write them: RFC 3339, for instance
// "2025-03-14T09:26:53.589Z" or "2025-03-14T11:26:53+02:00".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ermolux {

// `time` in UTC with milliseconds: "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string FormatRfc3339(std::chrono::system_clock::time_point time);

// A date and time with seconds, an optional fraction and a zone ("Z" or
// "+HH:MM" / "-HH:MM"); "T" may be written "t" or " ". Nothing for any other
// text or an impossible date.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view text);

}  // namespace ermolux
