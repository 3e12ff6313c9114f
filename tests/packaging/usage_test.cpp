// --help and --version: which command lines they answer, what they print,
// and that the version line carries the project's version (the one the
// build is configured with) beside the about window's.
#include "station/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/project_version.h"
#include "station/about.h"

namespace ermolux {
namespace {

// One command line with its outcome. When `answered` is false the test never reads `expected`, so
// those rows leave it empty.
struct RequestCase {
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  bool answered;
  const char* expected;  // text the answer begins with
};

class InfoRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(InfoRequest, OnlyAFirstArgumentOfExactlyHelpOrVersionIsAnswered) {
  // Builds the array as main receives it: the program's name first and a null pointer last. The
  // null is not an argument, so the count passed on is the size less one; for `--help` alone the
  // vector holds three entries and the count is 2.
  std::vector<const char*> argv = {"ermolux"};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  argv.push_back(nullptr);
  std::ostringstream out;
  const auto status =
      AnswerInfoRequest(Edition::General, static_cast<int>(argv.size()) - 1, argv.data(), out);
  // A command line that is not answered must leave no trace: no status and nothing written to the
  // stream.
  if (!GetParam().answered) {
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(out.str(), "");
    return;
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // `rfind` with position 0 can match only at the start, so this is a test of the beginning; the
  // text after `expected` is not compared.
  EXPECT_EQ(out.str().rfind(GetParam().expected, 0), 0u) << out.str();
}

// The rows that are refused fix how strict the match is: `--help,9600` shows that the whole
// argument counts, `--HELP` that case does, and `com1 --version` that a later argument is not
// looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoRequest,
    ::testing::Values(RequestCase{"Help", {"--help"}, true, "Usage: ermolux "},
                      RequestCase{"Version",
                                  {"--version"},
                                  true,
                                  "ermolux " ERMOLUX_EXPECTED_VERSION " (edition version 6.0.0)\n"},
                      RequestCase{"HelpWithMore", {"--help", "com1,9600"}, true, "Usage: ermolux "},
                      RequestCase{"NoArguments", {}, false, ""},
                      RequestCase{"CommandLine", {"com1,9600,r.prn,0,vorav,0110001"}, false, ""},
                      RequestCase{"ShortOption", {"-h"}, false, ""},
                      RequestCase{"UpperCase", {"--HELP"}, false, ""},
                      RequestCase{"Prefix", {"--help,9600"}, false, ""},
                      RequestCase{"Second", {"com1", "--version"}, false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

class EditionTexts : public ::testing::TestWithParam<Edition> {};

TEST_P(EditionTexts, NameTheProgramAndItsVersion) {
  const Edition edition = GetParam();
  const std::string program = EditionProgramName(edition);
  // The about window shows the same numbers.
  EXPECT_EQ("Version " + EditionVersionNumber(edition), VersionText(edition));
  // Two versions stand in this line: the project's, the same for each edition, and the edition's
  // own.
  EXPECT_EQ(VersionLine(edition), program + " " + ERMOLUX_EXPECTED_VERSION + " (edition version " +
                                      EditionVersionNumber(edition) + ")\n");

  const std::string usage = UsageText(edition);
  EXPECT_EQ(usage.rfind("Usage: " + program + " [PORT,BAUD,FILE,DELAY,TYPE,OPTIONS]\n", 0), 0u);
  // The spaces around each status keep a digit elsewhere in the text from passing for its entry in
  // the list.
  for (const char* status : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  128+N "})
    EXPECT_NE(usage.find(status), std::string::npos) << status;
  for (const char* variable : {"ERMOLUX_HEADLESS", "ERMOLUX_COM1", "ERMOLUX_HOME", "ERMOLUX_TRACE",
                               "ERMOLUX_ENCODING", "ERMOLUX_HTTP"})
    EXPECT_NE(usage.find(variable), std::string::npos) << variable;
  // Two spaces on both sides mean the option stands alone in its column, without an argument or a
  // comma directly after it.
  for (const char* option : {"--help", "--version", "--check-settings", "--continue-open-job",
                             "--receipt-settled", "--auto-start", "--settings"})
    EXPECT_NE(usage.find("  " + std::string(option) + "  "), std::string::npos) << option;
  // These two are looked up bare, so they may stand anywhere in the text.
  for (const char* option : {"--in-flight-taken", "--in-flight-not-taken"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(ProjectVersion, IsTheOneTheBuildIsConfiguredWith) {
  EXPECT_STREQ(kProjectVersion, ERMOLUX_EXPECTED_VERSION);
  // Three numbers, as the package's version wants them.
  const std::string version = kProjectVersion;
  // Two points make three parts; the next check allows nothing but digits and points, so a suffix
  // such as `-rc1` fails.
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
}

INSTANTIATE_TEST_SUITE_P(Editions, EditionTexts,
                         ::testing::Values(Edition::General, Edition::Vanta, Edition::Vanta1),
                         [](const auto& row) { return std::string(EditionProgramName(row.param)); });

}  // namespace
}  // namespace ermolux
