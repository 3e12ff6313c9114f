/*
 * Converts between system_clock time points and RFC 3339 text, in UTC, with no state kept between
 * calls. Formatting goes from milliseconds since the epoch to calendar fields. Parsing checks the
 * fields at fixed positions first, then moves a cursor over the optional fraction and the zone;
 * that cursor must stop exactly at the end of the text. A failed check gives an empty optional,
 * not an exception.
 */
#include "intake/rfc3339_time.h"

#include <cstdio>
#include <ctime>

namespace ermolux {
namespace {

// The number of `count` digits at `at`, or -1 when they are not all digits.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; the parser checks that before it calls.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string FormatRfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
  long long seconds = millis / 1000;
  long long rest = millis % 1000;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder: -1 ms
  // gives second 0 and rest -1, turned here into second -1 and rest 999.
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, rest);
  return text;
}

std::optional<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20) return std::nullopt;
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  // A field that is not all digits came back as -1 and fails here. Second 60 is let through for
  // leap seconds; timegm carries it into the next minute.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  if (day > DaysInMonth(year, month)) return std::nullopt;
  std::size_t at = 19;
  long long nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    // The first digit counts 100,000,000 ns, so ".589" adds up to 589,000,000. After nine digits
    // the scale is 0, and further digits are read but add nothing.
    long long scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  int offset_minutes = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const int sign = text[at] == '-' ? -1 : 1;
    const int zone_hours = Digits(text, at + 1, 2);
    const int zone_minutes = Digits(text, at + 4, 2);
    if (zone_hours < 0 || zone_hours > 23 || zone_minutes < 0 || zone_minutes > 59 ||
        at + 3 >= text.size() || text[at + 3] != ':')
      return std::nullopt;
    offset_minutes = sign * (zone_hours * 60 + zone_minutes);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // Local time is UTC plus the offset, so the offset is taken off: 11:26:53+02:00 has 120 minutes,
  // loses 7200 s and becomes 09:26:53 UTC.
  const std::time_t utc = ::timegm(&parts) - static_cast<std::time_t>(offset_minutes) * 60;
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(utc) + nanoseconds(nanos)));
}

}  // namespace ermolux
