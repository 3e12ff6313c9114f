// Register basic programming: refused unless the register is ready, the
// target names, the copy of STD.PRG, its messages and the status text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/state_texts.h"
#include "support/station_doubles.h"
#include "jobfolder/job_poller.h"
#include "station/programming.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotConnected = "Η ταμειακη δεν ειναι σε συνδεση";
constexpr const char* kProblem = "Προβλημα στο αρχειο Προγραμματισμου";
// The leading blanks and CR LF ends let the byte comparison of the copy reveal a change made on
// the way.
constexpr const char* kProgram = " PRG KY123\r\n PRG 45\r\n";

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on. An existing file is replaced.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteSettings(const std::string& file, bool multi, const std::string& location = "jobs/") {
  Write("param.ini", "[port] com1\r\n[file] " + file + "\r\n[multi type] " + (multi ? "true" : "false") +
                         "\r\n[Defacto_]=no\r\n[location] " + location + "\r\n");
}

class ProgrammingTest : public ::testing::Test {
 protected:
  ProgrammingTest() {
    // mkdtemp writes the chosen name over the X characters, so it needs an array it can change.
    // The working directory then moves there, because param.ini, STD.PRG and jobs are relative
    // names.
    char pattern[] = "/tmp/ermolux-programming-XXXXXX";
    work_ = ::mkdtemp(pattern);
    previous_ = fs::current_path();
    fs::current_path(work_);
    fs::create_directory("jobs");
    // Counts the starts and sets the waiting status and title. The test of the final status text
    // builds on that waiting text.
    hooks_.start_printing = [this] {
      ++starts_;
      window_.SetStatus(texts::kStatusWaiting);
      window_.SetTitle(texts::kTitleWaiting);
    };
    hooks_.stop_printing = [] {};
    hooks_.end_program = [] {};
    window_.SetStatus(texts::kStatusReady);
  }

  ~ProgrammingTest() override {
    // Leaves the folder before it is removed. remove_all gets an error code because an exception
    // must not leave a destructor.
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  void Run() { RunBasicProgramming(window_, hooks_); }

  std::string work_;
  fs::path previous_;
  testing::BoxView window_;
  StationHooks hooks_;
  int starts_ = 0;
};

struct RefusedCase {
  const char* name;
  std::string status;
};

class ProgrammingRefusedTest : public ProgrammingTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProgrammingRefusedTest, OnlyTheReadyTextAllowsIt) {
  // Settings and programming file are both in order, so the status is the one thing that can cause
  // the refusal.
  WriteSettings("print", true);
  Write("STD.PRG", kProgram);
  window_.SetStatus(GetParam().status);
  Run();
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].text, kNotConnected);
  EXPECT_EQ(window_.boxes[0].icon, BoxIcon::Information);
  EXPECT_EQ(window_.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_EQ(window_.boxes[0].caption, "");  // the program's title
  EXPECT_EQ(starts_, 0);
  EXPECT_FALSE(fs::exists("jobs/print.1"));
  EXPECT_EQ(window_.Status(), GetParam().status);
}

// The comparison is exact: the ready text with one blank behind it is refused, as is an empty
// status.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammingRefusedTest,
    ::testing::Values(RefusedCase{"searching", texts::kStatusSearching},
                      RefusedCase{"stopped", texts::kStatusStopped},
                      RefusedCase{"printing", texts::kStatusWaiting},
                      RefusedCase{"report_finished", texts::kStatusReportDone},
                      RefusedCase{"offline", std::string(texts::kStatusOffline) + "\r\n" +
                                                 texts::kStatusAttempt + "1/3"},
                      RefusedCase{"ready_with_more", std::string(texts::kStatusReady) + " "},
                      RefusedCase{"empty", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct TargetCase {
  const char* name;
  const char* file;
  bool multi;
  const char* location;
  const char* target;
};

class ProgrammingTargetTest : public ProgrammingTest,
                              public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ProgrammingTargetTest, CopiesStdPrgWhereTheLoopLooks) {
  WriteSettings(GetParam().file, GetParam().multi, GetParam().location);
  Write("STD.PRG", kProgram);
  // A job already under the target name is replaced, not kept or appended to.
  Write(GetParam().target, "an older job");
  Run();
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_EQ(Read(GetParam().target), kProgram);
  EXPECT_EQ(Read("STD.PRG"), kProgram);  // the programming file stays
  EXPECT_EQ(starts_, 1);
  // The start hook sets the waiting text, and the programming line is joined to it with CR LF.
  // That line has to be added after the start; put there earlier, it would be overwritten by the
  // hook.
  EXPECT_EQ(window_.Status(), std::string(texts::kStatusWaiting) + "\r\n" + texts::kStatusProgramming);
  // Nothing but the target was left in the folder.
  int files = 0;
  for (const auto& entry : fs::directory_iterator("jobs")) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// With multi set, a name without a star gets ".1" and one with stars has each replaced by 1, so
// "*x*.prn" gives "1x1.prn". Without multi the name is kept, star included.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammingTargetTest,
    ::testing::Values(TargetCase{"numbered", "print", true, "jobs/", "jobs/print.1"},
                      TargetCase{"pattern", "*.prn", true, "jobs/", "jobs/1.prn"},
                      TargetCase{"pattern_two_stars", "*x*.prn", true, "jobs/", "jobs/1x1.prn"},
                      TargetCase{"single_job", "r1.txt", false, "jobs/", "jobs/r1.txt"},
                      TargetCase{"single_job_pattern_kept", "r*.txt", false, "jobs/", "jobs/r*.txt"},
                      TargetCase{"backslash_folder", "print", true, "jobs\\", "jobs/print.1"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProgrammingTest, AMissingProgrammingFileShowsTheProblemAndALaterAttemptSucceeds) {
  WriteSettings("print", true);
  Run();
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].text, kProblem);
  EXPECT_EQ(window_.boxes[0].icon, BoxIcon::Error);
  EXPECT_EQ(window_.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(window_.Status(), texts::kStatusReady);
  EXPECT_FALSE(fs::exists("jobs/print.1"));

  // The failed attempt left the status ready, without which this second one would be refused. The
  // box counted below is still the first attempt's.
  Write("STD.PRG", kProgram);
  Run();
  EXPECT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(Read("jobs/print.1"), kProgram);
}

struct ProblemCase {
  const char* name;
  bool param_ini;
  const char* location;
};

class ProgrammingProblemTest : public ProgrammingTest,
                               public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(ProgrammingProblemTest, ShowsTheProblemAndDoesNotStart) {
  if (GetParam().param_ini) WriteSettings("print", true, GetParam().location);
  Write("STD.PRG", kProgram);
  Run();
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].text, kProblem);
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(window_.Status(), texts::kStatusReady);
}

// folder_is_a_file points at the STD.PRG that the test has just written, so no file can be created
// below it. With param_ini false no settings are written and the location goes unused.
INSTANTIATE_TEST_SUITE_P(Cases, ProgrammingProblemTest,
                         ::testing::Values(ProblemCase{"param_ini_missing", false, ""},
                                           ProblemCase{"folder_missing", true, "nowhere/"},
                                           ProblemCase{"folder_is_a_file", true, "STD.PRG/"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The copy is made before the start hook runs, so it stays when the hook throws. The exception
// does not reach the caller, and the status stays ready since the programming line is not added.
TEST_F(ProgrammingTest, AFailingStartShowsTheProblemAndKeepsTheCopy) {
  WriteSettings("print", true);
  Write("STD.PRG", kProgram);
  hooks_.start_printing = [] { throw std::runtime_error("start failed"); };
  Run();
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].text, kProblem);
  EXPECT_TRUE(fs::exists("jobs/print.1"));
  EXPECT_EQ(window_.Status(), texts::kStatusReady);
}

struct PureTargetCase {
  const char* name;
  ProgrammingSettings settings;
  const char* target;
};

class ProgrammingTargetNameTest : public ::testing::TestWithParam<PureTargetCase> {};

TEST_P(ProgrammingTargetNameTest, FollowsTheLoopsNamingRules) {
  EXPECT_EQ(ProgrammingTarget(GetParam().settings), GetParam().target);
}

// The settings are file, folder and multi, in that order. Backslashes in the folder become
// slashes, and an empty folder leaves the bare name: "*.txt" with multi gives "1.txt".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammingTargetNameTest,
    ::testing::Values(
        PureTargetCase{"print_manager", {"print", "c:\\data\\", true}, "c:/data/print.1"},
        PureTargetCase{"print_manager_pattern", {"*.txt", "", true}, "1.txt"},
        PureTargetCase{"single_job", {"print", "\\cl\\data\\", false}, "/cl/data/print"},
        PureTargetCase{"defacto_name_not_special", {"noname.prn", "", true}, "noname.prn.1"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux
