// How a station reaches the chain's MQTT broker: a settings file of its own
// beside param.ini ("mqtt.ini"), in the form of http.ini: one setting a
// line, "name = value"; blank lines and lines beginning with "#" are notes.
//
//   broker        = mqtts://broker.chain.example:8883   (mqtt://HOST:PORT on loopback only)
//   station       = athens-07          this station's id in the topics
//   user          = athens-07          the user name the broker knows
//   password_file = mqtt.password      its password on the first line; mode 0600
//   cert          = athens-07.crt      a client certificate and its key (mqtts://)
//   key           = athens-07.key
//   ca            = chain-ca.crt       the authority that signed the broker's
//                                      certificate (default: the system's)
//   prefix        = ermolux            the first level(s) of every topic
//   max_age       = 60                 seconds a job may be old and still print
//
// The central side (ermolux-fleet) reads the same form and ignores `station`
// and `max_age`. A file that is there but cannot be read or used keeps the
// broker off, with the reason.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ermolux {

struct BrokerSettings {
  bool tls = false;  // mqtts://
  std::string host;
  int port = 0;
  std::string user;           // empty: none
  std::string password_file;  // empty: no password
  std::string cert;           // a client certificate (mqtts://), with `key`
  std::string key;
  std::string ca;  // empty: the system's authorities
  std::string prefix = "ermolux";
};

struct MqttSettings {
  BrokerSettings broker;
  std::string station;
  std::chrono::seconds max_age{60};
};

struct MqttSettingsRead {
  std::optional<MqttSettings> settings;  // nothing: the broker is off
  std::string problem;                   // set when the file cannot be used
};

inline constexpr const char* kMqttSettingsFile = "mqtt.ini";

// Reads `file`: a missing file holds nothing (the broker is off). A station
// needs `broker` and `station`; the central side (`station_needed` false)
// needs only what it finds, and the caller checks `broker`.
MqttSettingsRead ReadMqttSettings(const std::string& file, bool station_needed = true);

// Applies one "name = value" setting to `settings`; false with `problem`
// when the value cannot be used. `broker` is checked for its scheme and
// address here, the combination of settings by CheckBrokerSettings.
bool ApplyMqttSetting(MqttSettings& settings, const std::string& name, const std::string& value,
                      std::string& problem);

// The rules between the settings: plain mqtt:// only on loopback, a client
// certificate with its key and only over TLS, a password file with a user.
// Empty when they hold; the first rule broken otherwise.
std::string CheckBrokerSettings(const BrokerSettings& broker);

// "mqtt://HOST:PORT" or "mqtts://HOST:PORT" (a port left out is 1883 or
// 8883; an IPv6 address in brackets) into `broker`; false otherwise.
bool ParseBrokerAddress(const std::string& url, BrokerSettings& broker);

// A station id, and each level of a prefix: 1 to 64 letters, digits, "-",
// "_" or "." (no topic wildcards, no "/", nothing that begins with "$").
bool IsUsableTopicName(std::string_view name);

// The password on the first line of `file`. Nothing, with `problem`, when
// the file cannot be read, is not an ordinary file, may be read or written
// by its group or by others (it must be mode 0600 or 0400), or holds no
// password. The password itself is never part of `problem`.
std::optional<std::string> ReadPasswordFile(const std::string& file, std::string& problem);

}  // namespace ermolux
