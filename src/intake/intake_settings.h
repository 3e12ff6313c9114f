// The HTTP intake's settings: a file of their own beside param.ini
// ("http.ini"), never param.ini itself, whose format is fixed. One setting a
// line, "name = value"; blank lines and lines beginning with "#" are notes.
//
//   listen       = 127.0.0.1:8642      the address and port to listen on
//   token_sha256 = <64 hex digits>     SHA-256 of the bearer token callers send
//   origins      = http://pos.local https://till.example   browsers let in (CORS)
//   wait         = 60                  seconds a post waits for its job's end
//   certificate  = /etc/ssl/till.pem   HTTPS: the certificate (chain), PEM
//   key          = /etc/ssl/till.key   HTTPS: its private key, PEM
//
// $ERMOLUX_HTTP=HOST:PORT stands in for `listen`. Without either the intake
// is off. The token itself is never stored: the file holds its SHA-256
// (`printf %s TOKEN | sha256sum`). An address other than a loopback one
// needs the token and HTTPS (certificate and key); on loopback a certificate
// and key make it HTTPS too, and without them it is plain HTTP.
//
// Fail closed: a file that is there but cannot be read (its permissions, a
// folder of that name) or holds a line that does not parse keeps the intake
// off, whatever $ERMOLUX_HTTP says.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ermolux {

struct IntakeSettings {
  std::string host;          // "127.0.0.1", "::1", "0.0.0.0", a host name
  int port = 0;              // 0: any free port (the log line names it)
  std::string token_sha256;  // lowercase hex; empty: no token
  std::vector<std::string> origins;
  std::chrono::seconds wait{60};
  std::string certificate;  // empty: plain HTTP
  std::string key;
};

// What the settings say, or why they cannot be used.
struct IntakeSettingsRead {
  std::optional<IntakeSettings> settings;  // nothing: the intake is off
  std::string problem;                     // set when the settings are unusable
};

inline constexpr const char* kIntakeSettingsFile = "http.ini";

// Reads `file` (a missing file holds nothing) and `listen_override` (the
// value of $ERMOLUX_HTTP; null or empty: none). An address other than a
// loopback one needs a token: without it the settings are unusable.
IntakeSettingsRead ReadIntakeSettings(const std::string& file, const char* listen_override);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string& host);

}  // namespace ermolux
