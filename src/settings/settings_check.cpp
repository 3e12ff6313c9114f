/*
 * Checks the two settings files with different outcomes: a param.ini problem is returned as text
 * for the caller to act on, a short VAT file is only logged as a warning.
 */
#include "settings/settings_check.h"

#include <sys/stat.h>

#include <cstddef>

#include "common/log.h"

namespace ermolux {
namespace {

constexpr std::size_t kRateBytes = 8;
constexpr std::size_t kVatFileBytes = kRateBytes * kVatCategories;

std::optional<std::string> KeyProblem(const std::string& value, const char* key,
                                      const std::string& path) {
  if (value.empty()) return path + ": the " + key + " line is missing or has no value";
  for (char c : value) {
    // Without the cast, bytes above 127 could be negative where char is signed and would count as
    // control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127)
      return path + ": the " + key + " value cannot be read (control bytes; a damaged file?)";
  }
  if (value.find_first_not_of(' ') == std::string::npos)
    return path + ": the " + key + " value is blank";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> StartUpSettingsProblem(const Parameters& params, const std::string& path) {
  // The port is tested first, so when both values are bad only the port is named.
  if (auto problem = KeyProblem(params.Port, "[port]", path)) return problem;
  return KeyProblem(params.Baud, "[baud]", path);
}

bool ReportShortVatFile(const std::string& path) {
  struct stat status {};
  // Anything but an ordinary file returns false without a log line.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size >= kVatFileBytes) return false;
  // Counts the whole rates present and names the next one: 20 bytes give 20 / 8 + 1 = 3, so
  // categories 3 to 5 are named. The size test above keeps this at 5 or less.
  const std::size_t first_zero = size / kRateBytes + 1;
  LogEvent(path + " holds " + std::to_string(size) + " of its " + std::to_string(kVatFileBytes) +
               " bytes: VAT categories " + std::to_string(first_zero) + " to " +
               std::to_string(kVatCategories) + " read as 0",
           LogPriority::Warning);
  return true;
}

}  // namespace ermolux
