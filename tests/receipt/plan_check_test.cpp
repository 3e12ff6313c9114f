// The plan checked before its first command: a vats.dat that cannot give a
// sale its category, and a sale line dropped for want of one, refuse the
// job whole.
#include "receipt/plan_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "receipt/job_check.h"
#include "tests/receipt/translator_fixture.h"
#include "tests/support/scratch_dir.h"

namespace ermolux::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- vats.dat

struct VatFileCase {
  // Becomes the last part of the test's name through the generator given to
  // INSTANTIATE_TEST_SUITE_P, so GoogleTest needs it unique within the table and made of letters,
  // digits or underscores.
  const char* name;
  // Writes the file (or not) at the path given.
  void (*make)(const fs::path&);
  // A null pointer also selects the branch of the test that expects sound rates; it must be ruled
  // out before any search, since std::string::find cannot take one.
  const char* problem;  // a piece of the text, or nullptr for none
};

// Returns void because ASSERT_EQ needs that. A failed write leaves only this helper; the calling
// lambda goes on, with the failure already recorded.
void WriteRates(const fs::path& path, VatRates rates) {
  ASSERT_EQ(WriteVatRates(rates, path.string()), 0);
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in the row. A
// full file is five 8-byte rates, hence the 40 bytes in the expected messages.
const VatFileCase kVatFiles[] = {
    {"Sound",
     [](const fs::path& p) {
       WriteRates(p, {24, 13, 6, 0, 0});
     },
     nullptr},
    {"LongerThanFortyBytes",
     [](const fs::path& p) {
       WriteRates(p, {24, 13, 6, 0, 0});
       // Append mode keeps the 40 bytes just written and makes 41; opening without it would
       // truncate the file to the single "x". The row expects the surplus byte to be ignored.
       std::ofstream(p, std::ios::app | std::ios::binary) << "x";
     },
     nullptr},
    {"Missing", [](const fs::path&) {}, "λείπει"},
    {"Empty", [](const fs::path& p) { std::ofstream(p, std::ios::binary); }, "έχει 0 αντί για 40 bytes"},
    {"Short", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(39, '\0'); },
     "έχει 39 αντί για 40 bytes"},
    {"AFolder", [](const fs::path& p) { fs::create_directory(p); }, "δεν είναι κανονικό αρχείο"},
    {"NotANumber",
     [](const fs::path& p) {
       // Categories count from 1 in the message: the bad rate at index 1 is reported as category
       // 2.
       WriteRates(p, {24, std::numeric_limits<double>::quiet_NaN(), 6, 0, 0});
     },
     "κατηγορίας 2"},
    {"Infinite",
     [](const fs::path& p) {
       WriteRates(p, {24, 13, 6, 0, std::numeric_limits<double>::infinity()});
     },
     "κατηγορίας 5"},
    {"Negative",
     [](const fs::path& p) {
       WriteRates(p, {-24, 13, 6, 0, 0});
     },
     "κατηγορίας 1"},
};

class VatFiles : public ::testing::TestWithParam<VatFileCase> {};

TEST_P(VatFiles, AreSoundOrSayWhatIsWrong) {
  ScratchDir dir;
  const fs::path path = dir.path() / "vats.dat";
  GetParam().make(path);
  // Starts as zeros, so the later comparison with 24, 13, 6 holds only if the call really filled
  // it.
  VatRates rates{};
  const std::optional<std::string> problem = VatFileProblem(path.string(), rates);
  if (GetParam().problem == nullptr) {
    ASSERT_FALSE(problem.has_value()) << *problem;
    EXPECT_EQ(rates, (VatRates{24, 13, 6, 0, 0}));
  } else {
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(GetParam().problem), std::string::npos) << *problem;
    EXPECT_NE(problem->find(path.string()), std::string::npos) << "names the file: " << *problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VatFiles, ::testing::ValuesIn(kVatFiles),
                         [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------ dropped sales

constexpr const char* kSale13 =
    " PLU               \xC3\xC1\xCB\xC1                          1.000       1.50   13";
// Differs from the line above only in its rate. The rate starts at column 69, counted from 1 in
// Windows-1253 bytes, which is the column the refusal must name.
constexpr const char* kSale99 =
    " PLU               \xC3\xC1\xCB\xC1                          1.000       1.50   99";
constexpr const char* kPayment = " to    1             1.50";

struct DropCase {
  const char* name;
  std::vector<std::string> lines;
  bool direct_departments;
  bool vat_file_sound;
  const char* refusal;  // a piece of the message, or nullptr: the job goes
};

// In the two direct-department rows the file is unusable both times, so only the department
// decides. The first carries 15 from column 74; the second ends at column 73 and so has none.
const DropCase kDrops[] = {
    {"EverySaleHasItsCategory", {kSale13, kPayment}, false, true, nullptr},
    {"ARateWithoutCategoryNamesLineColumnAndRate",
     {kSale13, kSale99, kPayment},
     false,
     true,
     "γραμμή 2, στήλη 69"},
    {"SalesWithoutAUsableVatFile", {kSale13, kPayment}, false, false, "λείπει"},
    {"NoSalesNeedNoVatFile", {kPayment}, false, false, nullptr},
    // Direct departments key the category themselves: the file is not asked.
    {"DepartmentsKeyTheirOwnCategory",
     {" PLU 00000000001234\xC3\xC1\xCB\xC1                          1.000       1.50   13   15",
      kPayment},
     true,
     false,
     nullptr},
    {"ABlankDepartmentStillNeedsTheFile",
     {" PLU               \xC3\xC1\xCB\xC1                          1.000       1.50   13   ", kPayment},
     true,
     false,
     "λείπει"},
};

class DroppedSales : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedSales, RefuseTheWholeJob) {
  const DropCase& row = GetParam();
  TranslatorRig rig;
  Parameters settings = ExampleSettings();
  settings.ddep = row.direct_departments ? "true" : "fals";
  if (row.direct_departments) settings.CODEPR = "true N";
  // Zeroed rates leave the translator nothing to match 13 against, so the plan is composed as it
  // would be without a file.
  if (!row.vat_file_sound) rig.rates = VatRates{};
  const std::string bytes = PrintFile(row.lines);
  const Plan plan = rig.RunBytes(bytes, settings);
  // Written by hand instead of coming from VatFileProblem, so this test needs no file on disk.
  // Rows expecting "λείπει" look for a word of this sentence, while the payment-only row shows
  // that a problem alone refuses nothing.
  const std::optional<std::string> problem =
      row.vat_file_sound
          ? std::nullopt
          : std::optional<std::string>("Το αρχείο vats.dat με τους συντελεστές ΦΠΑ λείπει.");
  if (row.refusal == nullptr) {
    EXPECT_NO_THROW(RefuseDroppedSales(plan, bytes, JobSettingsFrom(settings), problem));
    return;
  }
  try {
    // Takes the same bytes and settings the plan was made from; otherwise the line and column in
    // the message would not describe this job.
    RefuseDroppedSales(plan, bytes, JobSettingsFrom(settings), problem);
    FAIL() << "not refused";
  } catch (const JobRefused& refused) {
    EXPECT_NE(std::string(refused.what()).find(row.refusal), std::string::npos) << refused.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DroppedSales, ::testing::ValuesIn(kDrops),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux::testing
