// ermolux-fleet's command line and settings file, and the exit status each
// outcome gives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fleet.h"
#include "support/test_folder.h"

namespace ermolux::fleet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs ParseCommandLine the way main would, from a plain list of words, so the tests below give
// only what follows the program name. The pointers handed over lead into this function's own copy
// of the words, which is gone on return; the tests read the result afterwards, so a CommandLine
// has to hold its own strings. The reason for a refusal comes back through `problem`.
std::optional<CommandLine> Parse(std::vector<std::string> args, std::string& problem) {
  // The name goes in before any pointer is taken: inserting at the front moves the strings, and
  // pointers collected earlier would no longer match their words.
  args.insert(args.begin(), "ermolux-fleet");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // As in main, a null follows the last word and is not counted: {"status"} gives a count of 2 and
  // three entries.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data(), problem);
}

// One row of the table: the words, and a part of the refusal expected for them. That part also
// decides the verdict, so a refused row needs a non-empty one.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  std::string problem_part;  // "": usable
};

TEST(FleetCommandLine, TakesTheFourCommandsAndRefusesWhatCannotBeUsed) {
  const std::string broker = "--broker=mqtt://127.0.0.1:1883";
  const std::vector<LineCase> cases = {
      {"send", {broker, "send", "till-1", "r.txt"}, ""},
      {"send with id and wait after the operands",
       {"send", "till-1", "r.txt", "--id", "a-1", "--wait", "5", broker},
       ""},
      {"status", {broker, "status"}, ""},
      {"watch all", {broker, "watch"}, ""},
      {"watch one, a count", {broker, "watch", "till-1", "--count", "3"}, ""},
      {"control", {broker, "control", "till-1", "settled"}, ""},
      {"control, a report", {broker, "control", "till-1", "z-report"}, ""},
      {"continue, the command in flight taken", {broker, "control", "till-1", "continue", "taken"}, ""},
      {"continue, the command in flight not taken",
       {broker, "control", "till-1", "continue", "not-taken"},
       ""},
      {"continue with a word of its own",
       {broker, "control", "till-1", "continue", "maybe"},
       "taken or not-taken"},
      {"a word for another request",
       {broker, "control", "till-1", "settled", "taken"},
       "only continue takes"},
      {"control with too many operands",
       {broker, "control", "till-1", "continue", "taken", "x"},
       "wrong number of operands"},
      {"no command", {broker}, "no command"},
      {"unknown command", {broker, "print", "till-1"}, "unknown command print"},
      {"send without a file", {broker, "send", "till-1"}, "wrong number of operands"},
      {"status with an operand", {broker, "status", "till-1"}, "wrong number of operands"},
      {"a station with a wildcard", {broker, "send", "till+", "r.txt"}, "station id"},
      {"an unusable id", {broker, "send", "till-1", "r.txt", "--id", "a b"}, "--id"},
      {"an id for status", {broker, "status", "--id", "a-1"}, "--id goes with send"},
      {"a count for send",
       {broker, "send", "till-1", "r.txt", "--count", "2"},
       "--count goes with watch"},
      {"a wait that is no number", {broker, "send", "till-1", "r.txt", "--wait", "soon"}, "--wait"},
      {"an unknown control",
       {broker, "control", "till-1", "reboot"},
       "start, stop, continue, voided, settled, x-report or z-report"},
      {"no broker", {"status"}, "no broker"},
      {"plain beyond loopback",
       {"--broker", "mqtt://broker.chain.example:1883", "status"},
       "mqtt:// is for"},
      {"TLS beyond loopback", {"--broker", "mqtts://broker.chain.example", "status"}, ""},
      {"a password without a user", {broker, "--password-file", "p", "status"}, "needs a user"},
      {"an unknown option", {broker, "--verbose", "status"}, "unknown option"},
      {"a missing value", {"status", "--broker"}, "missing value"},
  };
  for (const LineCase& c : cases) {
    // Fresh for each row, so that a message left by an earlier row cannot satisfy this one.
    std::string problem;
    const auto line = Parse(c.args, problem);
    // Checks both directions: a usable row must give a value, and a refused one must give none.
    // The "maybe" row, for example, must come back empty with "taken or not-taken" somewhere in
    // its message.
    EXPECT_EQ(line.has_value(), c.problem_part.empty()) << c.name << ": " << problem;
    if (!c.problem_part.empty()) {
      EXPECT_NE(problem.find(c.problem_part), std::string::npos) << c.name << ": " << problem;
    }
  }
}

// Each option gets a different value, so a value stored in the wrong field shows up as a mismatch.
TEST(FleetCommandLine, ReadsWhatItIsGiven) {
  std::string problem;
  const auto line = Parse({"--broker",
                           "mqtts://broker.chain.example:8884",
                           "--user",
                           "central",
                           "--password-file",
                           "central.pw",
                           "--ca",
                           "ca.crt",
                           "--cert",
                           "c.crt",
                           "--key",
                           "c.key",
                           "--prefix",
                           "chain/x",
                           "send",
                           "athens-07",
                           "receipt.txt",
                           "--id",
                           "sale-9",
                           "--wait",
                           "30"},
                          problem);
  ASSERT_TRUE(line) << problem;
  EXPECT_EQ(line->command, "send");
  // The command word is kept apart, and the options after the operands do not end up among them.
  EXPECT_EQ(line->operands, (std::vector<std::string>{"athens-07", "receipt.txt"}));
  EXPECT_EQ(line->id, "sale-9");
  // The bare number on the command line counts seconds.
  EXPECT_EQ(line->wait, 30s);
  const BrokerSettings& broker = line->settings.broker;
  // The one --broker address yields three fields: TLS from the mqtts scheme, then the host, then
  // the port 8884.
  EXPECT_TRUE(broker.tls);
  EXPECT_EQ(broker.host, "broker.chain.example");
  EXPECT_EQ(broker.port, 8884);
  EXPECT_EQ(broker.user, "central");
  EXPECT_EQ(broker.password_file, "central.pw");
  EXPECT_EQ(broker.ca, "ca.crt");
  EXPECT_EQ(broker.cert, "c.crt");
  EXPECT_EQ(broker.key, "c.key");
  EXPECT_EQ(broker.prefix, "chain/x");
  const auto control =
      Parse({"--broker", "mqtt://127.0.0.1:1883", "control", "athens-07", "continue", "not-taken"},
            problem);
  ASSERT_TRUE(control) << problem;
  EXPECT_EQ(control->operands, (std::vector<std::string>{"athens-07", "continue", "not-taken"}));
  // Help and version are accepted with neither a broker nor a command, though "status" alone is
  // refused for want of a broker.
  EXPECT_TRUE(Parse({"--help"}, problem)->help);
  EXPECT_TRUE(Parse({"--version"}, problem)->version);
}

TEST(FleetCommandLine, TheSettingsFileFirstAndTheOptionsOverIt) {
  const fs::path dir = testing::FreshTestFolder("ermolux_fleet");
  // The temporary stream closes at the end of the statement, so the file is complete before Parse
  // reads it. The station and max_age keys must be let through, unlike the unknown key further
  // down.
  std::ofstream(dir / "chain.ini") << "broker = mqtt://127.0.0.1:1884\nuser = central\nprefix = chain\n"
                                      "station = ignored\nmax_age = 5\n";
  std::string problem;
  auto line =
      Parse({"--settings", (dir / "chain.ini").string(), "--prefix", "other", "status"}, problem);
  ASSERT_TRUE(line) << problem;
  // Port and user can only come from the file; the prefix is in both places, and the option's
  // "other" must win over "chain".
  EXPECT_EQ(line->settings.broker.port, 1884);
  EXPECT_EQ(line->settings.broker.user, "central");
  EXPECT_EQ(line->settings.broker.prefix, "other");

  // fleet.ini in the current folder when no file is named.
  const fs::path before = fs::current_path();
  // Port 1885 instead of 1884 tells this file's settings from those of chain.ini.
  std::ofstream(dir / "fleet.ini") << "broker = mqtt://127.0.0.1:1885\n";
  fs::current_path(dir);
  line = Parse({"status"}, problem);
  // The current folder belongs to the whole process, so it is put back before the assertion, which
  // may leave the test early. The table's "no broker" row also counts on a current folder whose
  // fleet.ini names no broker.
  fs::current_path(before);
  ASSERT_TRUE(line) << problem;
  EXPECT_EQ(line->settings.broker.port, 1885);

  // A settings file named outright must exist; its absence is a refusal.
  EXPECT_FALSE(Parse({"--settings", (dir / "missing.ini").string(), "status"}, problem));
  // The broker line is usable, which leaves the unknown key as the reason to refuse.
  std::ofstream(dir / "bad.ini") << "broker = mqtt://127.0.0.1:1885\nlisten = 1\n";
  EXPECT_FALSE(Parse({"--settings", (dir / "bad.ini").string(), "status"}, problem));
  EXPECT_NE(problem.find("unknown setting listen"), std::string::npos) << problem;
  fs::remove_all(dir);
}

TEST(FleetExitStatus, EachOutcomeHasTheUnattendedJobsStatus) {
  // Outcome, whether the job has ended, and the exit status expected. A job still queued or
  // printing has no status at all.
  const std::vector<std::tuple<std::string, bool, std::optional<int>>> cases = {
      {"printed", true, 0},
      {"printed with failures", true, 3},
      {"interrupted", true, 4},
      {"set aside", true, 1},
      {"refused", true, 1},
      {"expired", true, 1},
      {"receipt-open", true, 5},
      {"queued", false, std::nullopt},
      {"printing", false, std::nullopt},
  };
  // Optionals are compared whole, so an empty one does not pass for status 0.
  for (const auto& [outcome, ended, status] : cases)
    EXPECT_EQ(StatusForOutcome(outcome, ended), status) << outcome;
}

}  // namespace
}  // namespace ermolux::fleet
