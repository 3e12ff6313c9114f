/*
 * Turns the text of a settings file into checked broker and station settings, and separately
 * fetches the broker password from its own file. Each line is split into a name and a value and
 * applied at once, so a bad value is reported with its line number. The rules that join several
 * settings are tested only after the last line, so the order of lines does not matter. Problems
 * are returned as text, and the settings are handed over only when the whole file has passed.
 */
#include "intake/mqtt_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "common/failure.h"
#include "common/regular_file.h"
#include "common/text_fields.h"
#include "common/whole_file.h"
#include "intake/intake_settings.h"

namespace ermolux {
namespace {

// The carriage return is among the blanks so that a file with Windows line ends reads the same:
// getline leaves it at the end of each line.
constexpr std::string_view kBlanks = " \t\r";
constexpr int kLongestMaxAge = 24 * 60 * 60;
constexpr std::size_t kLongestTopicName = 64;
constexpr std::size_t kLongestPassword = 4096;

// Walks the prefix from slash to slash and holds each level to the rule for a station id. For
// "chain/shops" it checks "chain", then starts again at 6 for "shops". A leading, trailing or
// doubled slash yields an empty level and is refused.
bool IsUsablePrefix(const std::string& prefix) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = prefix.find('/', start);
    const std::string level =
        prefix.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!IsUsableTopicName(level)) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool IsUsableTopicName(std::string_view name) {
  if (name.empty() || name.size() > kLongestTopicName) return false;
  // Plain ASCII ranges keep the answer independent of the locale; a byte of a UTF-8 letter fails
  // them.
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Host and port are stored only at the end, once both have passed; `tls` is set as soon as the
// scheme is known, because the default port depends on it.
bool ParseBrokerAddress(const std::string& url, BrokerSettings& broker) {
  std::string rest;
  if (url.starts_with("mqtt://")) {
    broker.tls = false;
    rest = url.substr(7);
  } else if (url.starts_with("mqtts://")) {
    broker.tls = true;
    rest = url.substr(8);
  } else {
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host;
  std::string port_text;
  // Brackets keep the colons of an IPv6 address apart from the one before the port. Without them
  // "fe80::1" splits at its first colon into host "fe80" and port ":1", which is refused.
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) return false;
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = rest.substr(colon + 1);
      if (port_text.empty()) return false;
    }
  }
  // Refuses what belongs to a longer URL, such as a path, a query or "user@host", rather than
  // taking it as part of the host name.
  if (host.empty() || host.find_first_of("/@?# ") != std::string::npos) return false;
  int port = broker.tls ? 8883 : 1883;
  if (!port_text.empty()) {
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The number must reach the end of the text: "1883x" parses as 1883 but stops before the "x".
    if (error != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
      return false;
  }
  broker.host = host;
  broker.port = port;
  return true;
}

bool ApplyMqttSetting(MqttSettings& settings, const std::string& name, const std::string& value,
                      std::string& problem) {
  BrokerSettings& broker = settings.broker;
  if (name == "broker") {
    if (!ParseBrokerAddress(value, broker)) {
      problem = "broker is not mqtt://HOST:PORT or mqtts://HOST:PORT: " + value;
      return false;
    }
  } else if (name == "station") {
    if (!IsUsableTopicName(value)) {
      problem = "station must be 1 to 64 letters, digits or -_.";
      return false;
    }
    settings.station = value;
  } else if (name == "user") {
    if (value.empty()) {
      problem = "user is empty";
      return false;
    }
    broker.user = value;
  } else if (name == "password_file" || name == "cert" || name == "key" || name == "ca") {
    if (value.empty()) {
      problem = name + " names no file";
      return false;
    }
    (name == "password_file" ? broker.password_file
     : name == "cert"        ? broker.cert
     : name == "key"         ? broker.key
                             : broker.ca) = value;
  } else if (name == "prefix") {
    if (!IsUsablePrefix(value)) {
      problem = "prefix must be levels of 1 to 64 letters, digits or -_. joined by /";
      return false;
    }
    broker.prefix = value;
  } else if (name == "max_age") {
    int seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The whole value must be digits: "90s" stops at the "s" and is refused, and 86400 is the
    // largest number accepted.
    if (error != std::errc() || end != value.data() + value.size() || seconds < 1 ||
        seconds > kLongestMaxAge) {
      problem = "max_age is not a number of seconds from 1 to " + std::to_string(kLongestMaxAge);
      return false;
    }
    settings.max_age = std::chrono::seconds(seconds);
  } else {
    problem = "unknown setting " + name;
    return false;
  }
  return true;
}

std::string CheckBrokerSettings(const BrokerSettings& broker) {
  if (broker.host.empty()) return "no broker";
  if (!broker.tls && !IsLoopbackHost(broker.host))
    return "mqtt:// is for a broker on this computer only; use mqtts:// for " + broker.host;
  if (!broker.tls && (!broker.cert.empty() || !broker.key.empty() || !broker.ca.empty()))
    return "cert, key and ca are for mqtts:// only";
  // Unequal emptiness means that just one of the two is set; both or neither pass.
  if (broker.cert.empty() != broker.key.empty()) return "cert and key go together";
  if (!broker.password_file.empty() && broker.user.empty()) return "password_file needs a user";
  return {};
}

MqttSettingsRead ReadMqttSettings(const std::string& file, bool station_needed) {
  MqttSettingsRead read;
  struct stat info {};
  // A missing file returns with neither settings nor a problem, which is how a caller tells "off"
  // from "unusable". Any other stat error goes on to the read below.
  if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) return read;
  std::string text;
  try {
    text = ReadFileBytes(file);
  } catch (const Failure& failure) {
    read.problem = file + ": " + failure.description();
    return read;
  }
  MqttSettings settings;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string entry = Trim(line, kBlanks);
    if (entry.empty() || entry.front() == '#') continue;
    // Only the first "=" divides, so a value may contain more of them. A line without one is a
    // name with an empty value and gets that setting's own complaint. A name given twice keeps its
    // later value.
    const std::size_t equals = entry.find('=');
    const std::string name =
        equals == std::string::npos ? entry : Trim(entry.substr(0, equals), kBlanks);
    const std::string value = equals == std::string::npos ? "" : Trim(entry.substr(equals + 1), kBlanks);
    std::string problem;
    if (!ApplyMqttSetting(settings, name, value, problem)) {
      read.problem = file + ", line " + std::to_string(number) + ": " + problem;
      return read;
    }
  }
  if (station_needed) {
    if (settings.broker.host.empty()) {
      read.problem = file + ": no broker";
      return read;
    }
    if (settings.station.empty()) {
      read.problem = file + ": no station";
      return read;
    }
  }
  // Reached without a host only when `station_needed` is false; the combination rules are then
  // skipped, since the first of them would demand a broker.
  if (!settings.broker.host.empty()) {
    if (std::string problem = CheckBrokerSettings(settings.broker); !problem.empty()) {
      read.problem = file + ": " + problem;
      return read;
    }
  }
  read.settings = settings;
  return read;
}

std::optional<std::string> ReadPasswordFile(const std::string& file, std::string& problem) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, which the file type test below then
  // refuses; O_NOFOLLOW makes a symbolic link as the last part of the path fail to open.
  Descriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (in.get() < 0) {
    problem = "password file " + file + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  // Asks the open descriptor rather than the path, so type and mode belong to the very file that
  // is read.
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = "password file " + file + " is not an ordinary file";
    return std::nullopt;
  }
  // Any permission bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600 and
  // 0400 leave 0.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    problem = "password file " + file + " has mode " + mode + ": others may read it; it must be 0600";
    return std::nullopt;
  }
  std::string bytes;
  char buffer[512];
  for (;;) {
    const ssize_t count = ::read(in.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      problem = "password file " + file + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    // Stops a huge file from being read whole. More than the limit has been gathered by then, so
    // an overlong first line still fails the size test below, while a short one followed by other
    // text passes.
    if (bytes.size() > kLongestPassword) break;
  }
  // Without a newline, find gives npos and the whole text is the password. Only a line end is
  // removed; blanks around the password count as part of it.
  std::string password = bytes.substr(0, bytes.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty() || password.size() > kLongestPassword) {
    problem = "password file " + file + " holds no usable password on its first line";
    return std::nullopt;
  }
  return password;
}

}  // namespace ermolux
