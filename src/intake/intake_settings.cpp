/*
 * Turns the text of a settings file and an optional address override into either usable settings,
 * a problem text, or neither, which means the intake is off. Lines are parsed one by one and the
 * first bad one ends the read. Only then is the listening address chosen and split, and the rules
 * that tie host, token and certificate together are checked. The settings are built in a local and
 * handed over at the very end, so no early return carries half-read ones.
 */
#include "intake/intake_settings.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <sstream>

#include "common/failure.h"
#include "common/text_fields.h"
#include "common/whole_file.h"

namespace ermolux {
namespace {

// The "\r" lets a file with CRLF line ends parse, since getline strips only the "\n".
constexpr std::string_view kBlanks = " \t\r";

// "HOST:PORT" or "[V6]:PORT" into its parts; false when it is neither.
bool SplitAddress(const std::string& text, std::string& host, int& port) {
  // The last colon parts host from port, so "[::1]:8642" gives "[::1]" and then "::1" with 8642.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  const std::string digits = text.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole rest must be digits: "80x" stops short of the end, and an empty port is an error
  // from from_chars.
  return error == std::errc() && end == digits.data() + digits.size() && port >= 0 && port <= 65535;
}

bool IsHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

IntakeSettingsRead ReadIntakeSettings(const std::string& file, const char* listen_override) {
  IntakeSettingsRead read;
  IntakeSettings settings;
  std::string listen;
  // A missing file holds nothing; one that is there is read whole or the
  // intake stays off.
  std::string bytes;
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link whose target is gone does not count as a
  // missing file.
  const int missing = ::lstat(file.c_str(), &info) == 0 ? 0 : errno;
  if (missing != 0 && missing != ENOENT) {
    read.problem = "cannot read " + file + ": " + std::strerror(missing);
    return read;
  }
  if (missing == 0) {
    try {
      bytes = ReadFileBytes(file);
    } catch (const Failure& failure) {
      read.problem = "cannot read " + file + ": " + failure.description();
      return read;
    }
  }
  std::istringstream lines(bytes);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string text = Trim(line, kBlanks);
    if (text.empty() || text.front() == '#') continue;
    const std::size_t equals = text.find('=');
    // A line without "=" is a name with an empty value: "wait" alone fails as a number, while
    // "listen" alone empties an earlier address.
    const std::string name = equals == std::string::npos ? text : Trim(text.substr(0, equals), kBlanks);
    const std::string value = equals == std::string::npos ? "" : Trim(text.substr(equals + 1), kBlanks);
    const std::string where = file + ", line " + std::to_string(number) + ": ";
    if (name == "listen") {
      listen = value;
    } else if (name == "token_sha256") {
      if (!IsHexDigest(value)) {
        read.problem = where + "token_sha256 is not 64 hex digits";
        return read;
      }
      // Cleared first, so that a second token line replaces the digest instead of growing it to
      // 128 digits.
      settings.token_sha256.clear();
      for (char c : value)
        settings.token_sha256 += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (name == "origins") {
      std::istringstream words(value);
      // Origins add up over repeated lines, unlike the other settings, where the last line counts.
      for (std::string origin; words >> origin;) settings.origins.push_back(origin);
    } else if (name == "wait") {
      int seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error != std::errc() || end != value.data() + value.size() || seconds < 0 || seconds > 3600) {
        read.problem = where + "wait is not a number of seconds from 0 to 3600";
        return read;
      }
      settings.wait = std::chrono::seconds(seconds);
    } else if (name == "certificate") {
      settings.certificate = value;
    } else if (name == "key") {
      settings.key = value;
    } else {
      read.problem = where + "unknown setting " + name;
      return read;
    }
  }
  // Applied after the parse, so an override cannot hide a bad line; an empty one leaves the file's
  // address.
  if (listen_override != nullptr && *listen_override != '\0') listen = listen_override;
  if (listen.empty()) return read;
  if (!SplitAddress(listen, settings.host, settings.port)) {
    read.problem = "the address to listen on is not HOST:PORT: " + listen;
    return read;
  }
  // True when exactly one of the two is set; past this, testing the certificate alone also covers
  // the key.
  if (settings.certificate.empty() != settings.key.empty()) {
    read.problem = "HTTPS needs both certificate and key in " + file;
    return read;
  }
  if (!IsLoopbackHost(settings.host) && settings.token_sha256.empty()) {
    read.problem = "listening on " + settings.host + " needs a token (token_sha256 in " + file + ")";
    return read;
  }
  if (!IsLoopbackHost(settings.host) && settings.certificate.empty()) {
    read.problem =
        "listening on " + settings.host + " needs HTTPS (certificate and key in " + file + ")";
    return read;
  }
  read.settings = settings;
  return read;
}

}  // namespace ermolux
