// The broker intake's settings file (mqtt.ini), its password file, and the
// times that callers write into a job.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "intake/mqtt_settings.h"
#include "intake/rfc3339_time.h"
#include "support/test_folder.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Feeds real files and fixed texts to the intake's readers and compares what comes back. The
// settings and password tests write bytes into a fresh folder, call ReadMqttSettings or
// ReadPasswordFile, and check both the optional value and the problem text that explains a
// refusal. The time tests need no files: they hold ParseRfc3339 and FormatRfc3339 against known
// milliseconds and against each other. Larger sets of inputs are tables run by one loop, so
// failures stream the row's name or text.
void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Two expectations are kept because "off" is not the same as "refused": a missing file gives
// neither settings nor a problem, a refused one gives a problem containing problem_part.
struct SettingsCase {
  const char* name;
  std::string file;          // "" : no file
  bool on;                   // settings given
  std::string problem_part;  // "" : none expected
};

TEST(MqttSettingsFile, TakesWhatAStationNeedsAndRefusesTheRest) {
  // The smallest accepted file. Rows that append one line to it can be refused for that line
  // alone.
  const std::string station = "broker = mqtt://127.0.0.1:1883\nstation = till-7\n";
  const std::vector<SettingsCase> cases = {
      {"no file: off", "", false, ""},
      {"loopback, plain", station, true, ""},
      {"localhost, plain", "broker = mqtt://localhost:1883\nstation = a\n", true, ""},
      {"IPv6 loopback", "broker = mqtt://[::1]:1883\nstation = a\n", true, ""},
      {"notes and blanks", "# chain\n\n  broker=mqtt://127.0.0.1:1\r\nstation=a\r\n", true, ""},
      {"plain beyond loopback", "broker = mqtt://broker.chain.example:1883\nstation = a\n", false,
       "mqtt:// is for a broker on this computer only"},
      {"TLS beyond loopback", "broker = mqtts://broker.chain.example\nstation = a\nca = ca.crt\n", true,
       ""},
      {"no scheme", "broker = 127.0.0.1:1883\nstation = a\n", false, "broker is not"},
      {"other scheme", "broker = ws://127.0.0.1:1883\nstation = a\n", false, "broker is not"},
      {"port out of range", "broker = mqtt://127.0.0.1:70000\nstation = a\n", false, "broker is not"},
      {"no broker", "station = a\n", false, "no broker"},
      {"no station", "broker = mqtt://127.0.0.1:1883\n", false, "no station"},
      {"station with a wildcard", "broker = mqtt://127.0.0.1:1\nstation = till+1\n", false,
       "station must be"},
      {"station with a slash", "broker = mqtt://127.0.0.1:1\nstation = a/b\n", false, "station must be"},
      {"prefix levels", station + "prefix = chain/tills\n", true, ""},
      {"prefix with #", station + "prefix = chain/#\n", false, "prefix must be"},
      {"prefix with an empty level", station + "prefix = chain//tills\n", false, "prefix must be"},
      {"prefix of the broker's own", station + "prefix = $SYS\n", false, "prefix must be"},
      {"max_age", station + "max_age = 300\n", true, ""},
      {"max_age zero", station + "max_age = 0\n", false, "max_age"},
      {"max_age words", station + "max_age = soon\n", false, "max_age"},
      {"password without user", station + "password_file = p\n", false, "needs a user"},
      {"certificate without key", "broker = mqtts://h:8883\nstation = a\ncert = c.crt\n", false,
       "go together"},
      {"TLS files on plain", station + "ca = ca.crt\n", false, "for mqtts:// only"},
      {"unknown setting", station + "listen = 1\n", false, "unknown setting listen"},
  };
  const fs::path dir = testing::FreshTestFolder("ermolux_mqtt_settings");
  for (const SettingsCase& c : cases) {
    const fs::path file = dir / "mqtt.ini";
    // Rows share one path, so the former file must go first, or a row without a file would read
    // it. Removing a missing file does not throw.
    fs::remove(file);
    if (!c.file.empty()) Write(file, c.file);
    const MqttSettingsRead read = ReadMqttSettings(file.string());
    EXPECT_EQ(read.settings.has_value(), c.on) << c.name << ": " << read.problem;
    // An empty string is found in any text, so the search below would accept any problem; rows
    // that expect none are compared exactly.
    if (c.problem_part.empty()) {
      EXPECT_EQ(read.problem, "") << c.name;
    } else {
      EXPECT_NE(read.problem.find(c.problem_part), std::string::npos) << c.name << ": " << read.problem;
    }
  }
  fs::remove_all(dir);
}

// The first file gives the two required settings and shows the defaults. The second gives other
// values for prefix and max_age, so a value that was dropped would show up as its default.
TEST(MqttSettingsFile, ReadsEverySettingAndTheDefaults) {
  const fs::path dir = testing::FreshTestFolder("ermolux_mqtt_settings");
  Write(dir / "mqtt.ini", "broker = mqtt://127.0.0.1:1884\nstation = till-7\n");
  MqttSettingsRead read = ReadMqttSettings((dir / "mqtt.ini").string());
  ASSERT_TRUE(read.settings) << read.problem;
  EXPECT_FALSE(read.settings->broker.tls);
  EXPECT_EQ(read.settings->broker.host, "127.0.0.1");
  EXPECT_EQ(read.settings->broker.port, 1884);
  EXPECT_EQ(read.settings->broker.prefix, "ermolux");
  EXPECT_EQ(read.settings->max_age, 60s);

  // Opening the file again truncates it. The password, certificate, key and CA files named here
  // are not created: the settings keep their names as written.
  Write(dir / "mqtt.ini",
        "broker = mqtts://[2001:db8::1]\nstation = till-8\nuser = till-8\npassword_file = till.pw\n"
        "cert = till.crt\nkey = till.key\nca = chain.crt\nprefix = chain/ermolux\nmax_age = 90\n");
  read = ReadMqttSettings((dir / "mqtt.ini").string());
  ASSERT_TRUE(read.settings) << read.problem;
  const BrokerSettings& broker = read.settings->broker;
  EXPECT_TRUE(broker.tls);
  EXPECT_EQ(broker.host, "2001:db8::1");
  // The address has no port, so this one follows from the mqtts scheme.
  EXPECT_EQ(broker.port, 8883);
  EXPECT_EQ(broker.user, "till-8");
  EXPECT_EQ(broker.password_file, "till.pw");
  EXPECT_EQ(broker.cert, "till.crt");
  EXPECT_EQ(broker.key, "till.key");
  EXPECT_EQ(broker.ca, "chain.crt");
  EXPECT_EQ(broker.prefix, "chain/ermolux");
  EXPECT_EQ(read.settings->station, "till-8");
  EXPECT_EQ(read.settings->max_age, 90s);

  // The central side needs no station.
  Write(dir / "mqtt.ini", "broker = mqtt://127.0.0.1:1884\n");
  // With the second argument at its default, such a file is refused with "no station", as in the
  // table above.
  EXPECT_TRUE(ReadMqttSettings((dir / "mqtt.ini").string(), /*station_needed=*/false).settings);
  fs::remove_all(dir);
}

TEST(MqttSettingsFile, AFileThatCannotBeReadKeepsTheBrokerOff) {
  const fs::path dir = testing::FreshTestFolder("ermolux_mqtt_settings");
  // A folder cannot be read as a file even by the superuser, whom permissions would not stop.
  // Unlike a missing file, it must give a problem.
  fs::create_directories(dir / "mqtt.ini");  // a folder where the file should be
  const MqttSettingsRead read = ReadMqttSettings((dir / "mqtt.ini").string());
  EXPECT_FALSE(read.settings);
  EXPECT_NE(read.problem.find("mqtt.ini"), std::string::npos) << read.problem;
  fs::remove_all(dir);
}

struct PasswordCase {
  const char* name;
  std::string bytes;
  mode_t mode;
  std::optional<std::string> password;
  std::string problem_part;
};

// The password is the first line without its LF or CR LF; a later line does not stand in for an
// empty first one. Mode 0640 is 0600 plus the group's read bit 0040, and that one bit is enough
// for a refusal.
TEST(PasswordFile, OnlyTheOwnerMayReadItAndThePasswordIsNeverTold) {
  const std::vector<PasswordCase> cases = {
      {"0600", "s3cret-Till\n", 0600, "s3cret-Till", ""},
      {"0400, CR LF", "s3cret-Till\r\nsecond line\n", 0400, "s3cret-Till", ""},
      {"no line end", "s3cret-Till", 0600, "s3cret-Till", ""},
      {"group may read", "s3cret-Till\n", 0640, std::nullopt, "mode 0640"},
      {"anyone may read", "s3cret-Till\n", 0644, std::nullopt, "mode 0644"},
      {"group may write", "s3cret-Till\n", 0620, std::nullopt, "must be 0600"},
      {"empty", "", 0600, std::nullopt, "no usable password"},
      {"empty first line", "\ns3cret-Till\n", 0600, std::nullopt, "no usable password"},
  };
  const fs::path dir = testing::FreshTestFolder("ermolux_mqtt_settings");
  const std::string file = (dir / "till.pw").string();
  for (const PasswordCase& c : cases) {
    // The 0400 row leaves a file that an ordinary user cannot open for writing again. Deleting it
    // needs write permission on the folder only.
    fs::remove(file);
    Write(file, c.bytes);
    // Set after the writing, which 0400 would block, and set explicitly because the mode at
    // creation depends on the umask.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    std::string problem;
    EXPECT_EQ(ReadPasswordFile(file, problem), c.password) << c.name;
    EXPECT_NE(problem.find(c.problem_part), std::string::npos) << c.name << ": " << problem;
    EXPECT_EQ(problem.find("s3cret"), std::string::npos) << c.name << ": " << problem;
  }
  std::string problem;
  EXPECT_FALSE(ReadPasswordFile((dir / "missing.pw").string(), problem));
  EXPECT_NE(problem.find("missing.pw"), std::string::npos);
  fs::create_symlink(file, dir / "link.pw");
  EXPECT_FALSE(ReadPasswordFile((dir / "link.pw").string(), problem))
      << "a symbolic link is not followed";
  fs::remove_all(dir);
}

// ------------------------------------------------------------ times

struct TimeCase {
  const char* text;
  std::optional<long long> milliseconds;  // since the epoch
};

// Zones are converted to UTC: 11:26:53+02:00 less two hours and 04:56:53-04:30 plus four and a
// half hours are both 09:26:53Z. A fraction may have one digit or nine: .5 is 500 ms, and
// .123456789 compares as 123 ms.
TEST(Rfc3339, ReadsZonesAndFractionsAndRefusesTheRest) {
  const std::vector<TimeCase> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-03-14T09:26:53Z", 1741944413000},
      {"2025-03-14T09:26:53.589Z", 1741944413589},
      {"2025-03-14t09:26:53.5z", 1741944413500},
      {"2025-03-14 09:26:53Z", 1741944413000},
      {"2025-03-14T11:26:53+02:00", 1741944413000},
      {"2025-03-14T04:56:53-04:30", 1741944413000},
      {"2025-03-14T09:26:53.123456789Z", 1741944413123},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-03-14T09:26:53", std::nullopt},
      {"2025-03-14T09:26Z", std::nullopt},
      {"2025-13-14T09:26:53Z", std::nullopt},
      {"2025-03-14T24:00:00Z", std::nullopt},
      {"2025-03-14T09:26:53.Z", std::nullopt},
      {"2025-03-14T09:26:53+0200", std::nullopt},
      {"2025-03-14T09:26:53Z trailing", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimeCase& c : cases) {
    const auto parsed = ParseRfc3339(c.text);
    // Past this line both optionals are filled or both are empty, so the branch below may
    // dereference the expected value too.
    ASSERT_EQ(parsed.has_value(), c.milliseconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(
          std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count(),
          *c.milliseconds)
          << c.text;
    }
  }
}

TEST(Rfc3339, WritesUtcWithMillisecondsThatReadBackTheSame) {
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741944413589));
  EXPECT_EQ(FormatRfc3339(time), "2025-03-14T09:26:53.589Z");
  EXPECT_EQ(FormatRfc3339(std::chrono::system_clock::time_point()), "1970-01-01T00:00:00.000Z");
  // Cut to milliseconds first: the text carries three decimals, so a finer time would not read
  // back equal.
  const auto now =
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  EXPECT_EQ(ParseRfc3339(FormatRfc3339(now)), now);
}

}  // namespace
}  // namespace ermolux
