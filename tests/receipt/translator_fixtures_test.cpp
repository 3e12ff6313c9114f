// Checked-in print files and the exact command stream that each program plans
// for them, in the register simulator's log format (see fixtures/README.md).
// With ERMOLUX_UPDATE_FIXTURES=1 the expected logs are written instead of
// compared; a change of an expected log says why in its commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/receipt/translator_fixture.h"

namespace ermolux::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = ERMOLUX_RECEIPT_FIXTURES;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FixtureSettings {
  Parameters parameters;
  VatRates vats{};
  // The sale line the translation drops for want of a VAT category (0: none).
  std::int64_t dropped_line = 0;
};

// name.settings: one key=value a line; the keys are the settings record's,
// and "vats" holds the five category rates separated by commas.
FixtureSettings ReadSettings(const fs::path& path) {
  FixtureSettings settings;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    Parameters& p = settings.parameters;
    if (key == "ecrt")
      p.ecrt = value;
    else if (key == "descpr")
      p.descpr = value;
    else if (key == "CODEPR")
      p.CODEPR = value;
    else if (key == "comment")
      p.comment = value;
    else if (key == "curr")
      p.curr = value;
    else if (key == "keyboff")
      p.keyboff = value;
    else if (key == "ddep")
      p.ddep = value;
    else if (key == "qua")
      p.qua = value;
    else if (key == "vats") {
      std::istringstream rates(value);
      std::string rate;
      for (std::size_t i = 0; i < 5 && std::getline(rates, rate, ','); ++i)
        settings.vats[i] = std::stod(rate);
    } else if (key == "station_refuses") {
      settings.dropped_line = std::stoll(value);
    } else {
      ADD_FAILURE() << path << ": unknown key " << key;
    }
  }
  return settings;
}

struct Program {
  const char* name;
  Edition edition;
};

constexpr Program kPrograms[] = {{"ermolux", Edition::General},
                                 {"ermolux4vanta", Edition::Vanta},
                                 {"ermolux4vanta1", Edition::Vanta1}};

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kFixtures))
    if (entry.path().extension() == ".prn") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TranslatorFixtures, TheFixturesAreThere) {
  auto names = FixtureNames();
  for (const char* name :
       {"worked_example", "pos21_receipt", "departments_codes", "keyboff_curr2", "empty"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

class Fixtures : public ::testing::TestWithParam<std::string> {};

TEST_P(Fixtures, EveryProgramPlansTheExpectedCommands) {
  const std::string name = GetParam();
  FixtureSettings settings = ReadSettings(kFixtures / (name + ".settings"));
  const std::string bytes = ReadFile(kFixtures / (name + ".prn"));
  const bool update = std::getenv("ERMOLUX_UPDATE_FIXTURES") != nullptr;
  for (const Program& program : kPrograms) {
    TranslatorRig rig(program.edition);
    rig.rates = settings.vats;
    // A daily Z record is planned as the report's one command.
    Plan plan = rig.RunBytes(bytes, settings.parameters);
    std::int64_t dropped = 0;
    for (const PlanEvent& event : plan.events)
      if (event.kind == PlanEventKind::kUnknownVatCategory) dropped = event.line;
    EXPECT_EQ(dropped, settings.dropped_line) << name << " with " << program.name;
    std::string log = CommandLog(CommandsOf(plan));
    fs::path expected = kFixtures / (name + "." + program.name + ".log");
    if (update) {
      std::ofstream(expected, std::ios::binary | std::ios::trunc) << log;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(log, ReadFile(expected)) << name << " with " << program.name;
  }
}

INSTANTIATE_TEST_SUITE_P(PrintFiles, Fixtures, ::testing::ValuesIn(FixtureNames()),
                         [](const auto& row) { return row.param; });

TEST(TranslatorFixtures, CommandLogCutsAtCarriageReturnsAsTheRegisterReads) {
  EXPECT_EQ(CommandLog({"KX2* ", "KXCO \x85\\\r\n", "KXCO"}), "KX2* \nKXCO \\x85\\x5C\nKXCO\n");
  EXPECT_EQ(CommandLog({"KX0. \r\n", "KX500* "}), "KX0. \nKX500* \n");
  EXPECT_EQ(CommandLog({"A\tB"}), "A\\x09B\n");
}

}  // namespace
}  // namespace ermolux::testing
