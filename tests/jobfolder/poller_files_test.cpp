// Job files: the directory search, lengths, the completeness check, the job
// counter's text, DeleteJobFile with its retries and question, and the copy
// kept of a failed job. Real files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/state_texts.h"
#include "jobfolder/job_files.h"
#include "support/recording_view.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the job folder's file helpers against real files, each test in a temporary folder of its
// own that is removed when the test ends. The CheckComplete tests hold files open or let another
// process or thread write them, because the answer depends on who is writing at that moment. The
// DeleteJobFile tests pass in a recording window with prepared answers, a stop command, a retry
// window with its pause and, where deletion must fail, a substitute remover. The pure text helpers
// are checked by parameter tables.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ermolux-files-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  // Also runs when an ASSERT leaves the test early. The error_code form reports a failed removal
  // without throwing, since an exception leaving a destructor would end the program.
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Write(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so no writer is left when a test
  // goes on to call CheckComplete.
  std::ofstream(path, std::ios::binary) << bytes;
}

struct LocalPathCase {
  const char* name;
  const char* text;
  const char* path;
};

class LocalPathTest : public ::testing::TestWithParam<LocalPathCase> {};

TEST_P(LocalPathTest, BackslashesAreSeparators) {
  EXPECT_EQ(LocalPath(GetParam().text), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalPathTest,
    ::testing::Values(LocalPathCase{"empty", "", ""}, LocalPathCase{"plain_name", "print", "print"},
                      LocalPathCase{"folder_of_the_register_platform", "\\cl\\data\\", "/cl/data/"},
                      LocalPathCase{"slashes_kept", "jobs/in/", "jobs/in/"},
                      LocalPathCase{"mixed", "jobs\\in/x", "jobs/in/x"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SearchFilesTest, FindsOrdinaryVisibleFilesInByteOrder) {
  TempFolder folder;
  Write(folder / "b.prn", "x");
  Write(folder / "a.prn", "");
  Write(folder / "A.prn", "x");
  Write(folder / ".hidden.prn", "x");
  Write(folder / "c.txt", "x");
  fs::create_directory(folder / "dir.prn");
  // The result holds bare names without the folder. 'A' (0x41) sorts before 'a' (0x61), the empty
  // a.prn counts as a match, and the folder dir.prn does not.
  EXPECT_EQ(SearchFiles(folder / "*.prn"), (std::vector<std::string>{"A.prn", "a.prn", "b.prn"}));
  EXPECT_EQ(SearchFiles(folder / "?.txt"), (std::vector<std::string>{"c.txt"}));
  EXPECT_EQ(SearchFiles(folder / "a.prn"), (std::vector<std::string>{"a.prn"}));
  EXPECT_TRUE(SearchFiles(folder / "dir.prn").empty());
  EXPECT_TRUE(SearchFiles(folder / "missing/*.prn").empty());
  EXPECT_TRUE(FileExists(folder / "*.txt"));
  EXPECT_FALSE(FileExists(folder / "*.doc"));
  EXPECT_FALSE(FileExists(folder / ".hidden.prn"));
}

// A dot taken as "any character" would let r1xprn match r*.prn, and a pattern not tied to the end
// of the name would let r1.prn.bak match.
TEST(SearchFilesTest, StarMatchesAnyRunAndDotsStandForThemselves) {
  TempFolder folder;
  Write(folder / "r1.prn", "x");
  Write(folder / "r1xprn", "x");
  Write(folder / "r1.prn.bak", "x");
  EXPECT_EQ(SearchFiles(folder / "r*.prn"), (std::vector<std::string>{"r1.prn"}));
  EXPECT_EQ(SearchFiles(folder / "*"), (std::vector<std::string>{"r1.prn", "r1.prn.bak", "r1xprn"}));
}

TEST(FileLengthTest, MissingAndFoldersCountAsZero) {
  TempFolder folder;
  Write(folder / "job", "12345");
  Write(folder / "empty", "");
  fs::create_directory(folder / "dir");
  EXPECT_EQ(FileLength(folder / "job"), 5);
  EXPECT_EQ(FileLength(folder / "empty"), 0);
  // The file system often reports a size other than zero for a folder, so the length alone would
  // not give this result.
  EXPECT_EQ(FileLength(folder / "dir"), 0);
  EXPECT_EQ(FileLength(folder / "missing"), 0);
}

TEST(CheckCompleteTest, AFileOpenForWritingIsNotComplete) {
  TempFolder folder;
  const std::string job = folder / "print.1";
  const int writer = ::open(job.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, " pay  1\r\n", 9), 9);
  // The nine bytes are written and nothing changes during the wait, so size and time look settled;
  // the open descriptor is what makes the job incomplete.
  EXPECT_EQ(CheckComplete(job, 1ms), Completeness::BeingWritten);
  // A reader beside the writer changes nothing.
  const int reader = ::open(job.c_str(), O_RDONLY);
  EXPECT_EQ(CheckComplete(job, 1ms), Completeness::BeingWritten);
  ::close(writer);
  // The reader is still open here: it does not hold a job back.
  EXPECT_EQ(CheckComplete(job, 1ms), Completeness::Complete);
  ::close(reader);
  EXPECT_EQ(CheckComplete(job, 1ms), Completeness::Complete);
  EXPECT_EQ(CheckComplete(folder / "missing", 1ms), Completeness::Missing);
}

// Two pipes fix the order of events. The child opens the file, writes to it and reports on ready,
// then blocks on release with the file still open while the parent checks. After the parent's byte
// the child closes the file and ends, and waitpid makes sure of that before the second check.
TEST(CheckCompleteTest, AWriterInAnotherProcessIsSeen) {
  TempFolder folder;
  const std::string job = folder / "print.1";
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no destructors; otherwise its copy of folder would
  // delete the files under the parent.
  if (child == 0) {
    const int writer = ::open(job.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char byte = 'x';
    if (::write(writer, &byte, 1) != 1) ::_exit(1);
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    if (::read(release[0], &byte, 1) != 1) ::_exit(1);
    ::close(writer);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(CheckComplete(job, 1ms), Completeness::BeingWritten);
  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(CheckComplete(job, 1ms), Completeness::Complete);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Without the lease capability, a file of another owner gets no lease: the
// check then waits for its size and time to stay unchanged.
bool DropLeaseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // The capability sets are arrays of 32-bit words: CAP_LEASE is 28, so word 0, bit 28. The other
  // bits stay as capget returned them.
  data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The superuser gives the file to another owner, then a child drops the lease capability, so the
// parent keeps its own. Failed expectations in a child would not reach the parent's test result,
// so the child reports through its exit status.
TEST(CheckCompleteTest, WithoutALeaseTheFileMustStayUnchangedAcrossTheSettle) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the file to another owner";
  TempFolder folder;
  const std::string job = folder / "print.1";
  Write(job, " pay  1\r\n");
  ASSERT_EQ(::chown(job.c_str(), 65534, 65534), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The failure bits 1, 2 and 4 add up to 7 at most, so 10 cannot be mistaken for a combination
    // of them.
    if (!DropLeaseCapability()) ::_exit(10);
    int failures = 0;
    const auto start = std::chrono::steady_clock::now();
    if (CheckComplete(job, 80ms) != Completeness::Complete) failures |= 1;
    if (std::chrono::steady_clock::now() - start < 80ms) failures |= 2;  // no settle: lease given
    std::atomic<bool> stop{false};
    // Appends nine bytes about every 5 ms and closes the file each time, so the file grows many
    // times within the 80 ms settle.
    std::thread writer([&] {
      while (!stop) {
        std::ofstream(job, std::ios::binary | std::ios::app) << " pay  2\r\n";
        std::this_thread::sleep_for(5ms);
      }
    });
    if (CheckComplete(job, 80ms) != Completeness::BeingWritten) failures |= 4;
    stop = true;
    // Must come before the thread object is destroyed: destroying a thread that is still joinable
    // ends the process.
    writer.join();
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: stable file not complete, 2: no settle, "
                                       "4: growing file complete, 10: capability not dropped";
}

struct CountCase {
  const char* name;
  const char* text;
  const char* next;
};

class NextJobCountTest : public ::testing::TestWithParam<CountCase> {};

// The leading number is read and the rest dropped: "7 jobs" gives 7 + 1 = 8 and "12.9" gives 12 +
// 1 = 13. Text without a number counts as 0, so "abc" and "" give 1, and "007" loses its zeros.
TEST_P(NextJobCountTest, NumberItBeginsWithPlusOne) {
  EXPECT_EQ(NextJobCount(GetParam().text), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextJobCountTest,
                         ::testing::Values(CountCase{"start", "0", "1"}, CountCase{"plain", "41", "42"},
                                           CountCase{"empty", "", "1"},
                                           CountCase{"not_a_number", "abc", "1"},
                                           CountCase{"number_then_text", "7 jobs", "8"},
                                           CountCase{"leading_blanks", "  9", "10"},
                                           CountCase{"leading_zeros", "007", "8"},
                                           CountCase{"negative", "-3", "-2"},
                                           CountCase{"decimal_part_dropped", "12.9", "13"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct PrgCase {
  const char* name;
  const char* path;
  bool prg;
};

class EndsWithPrgTest : public ::testing::TestWithParam<PrgCase> {};

// No dot is required, so "xprg" counts. "rg" is shorter than three characters, and "a.prg.1" ends
// in "g.1".
TEST_P(EndsWithPrgTest, LastThreeCharactersUpperCased) {
  EXPECT_EQ(EndsWithPrg(GetParam().path), GetParam().prg);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndsWithPrgTest,
    ::testing::Values(PrgCase{"upper", "jobs/STD.PRG", true}, PrgCase{"lower", "std.prg", true},
                      PrgCase{"mixed", "x.PrG", true}, PrgCase{"no_dot", "xprg", true},
                      PrgCase{"receipt", "print.1", false}, PrgCase{"short", "rg", false},
                      PrgCase{"prg_inside", "a.prg.1", false}),
    [](const auto& row) { return std::string(row.param.name); });

const char* const kQuestionPrefix = "Αδύνατη η διαγραφή του αρχείου [";
const char* const kQuestionSuffix = "]\r\rΝα συνεχιστεί η προσπάθεια?";

TEST(DeleteJobFileTest, DeletesAnOrdinaryFileWithoutAsking) {
  TempFolder folder;
  const std::string job = folder / "print.1";
  Write(job, "x");
  testing::RecordingView view;
  int stops = 0;
  EXPECT_TRUE(DeleteJobFile(job, view, [&] { ++stops; }, {50ms, 1ms}));
  EXPECT_FALSE(fs::exists(job));
  EXPECT_TRUE(view.Boxes().empty());
  EXPECT_EQ(stops, 0);
}

// The remover would fail if called, so zero attempts shows that a missing file is noticed before
// the first one.
TEST(DeleteJobFileTest, AMissingFileIsDoneAtOnce) {
  TempFolder folder;
  testing::RecordingView view;
  int attempts = 0;
  EXPECT_TRUE(DeleteJobFile(folder / "gone", view, {}, {50ms, 1ms}, [&](const std::string&) {
    ++attempts;
    return false;
  }));
  EXPECT_EQ(attempts, 0);
  EXPECT_TRUE(view.Boxes().empty());
}

// The remover fails each time, so the first 60 ms window ends in a question. Ok opens a second
// window, and Cancel at its end runs the stop command once and returns false. Two windows give the
// minimum of 120 ms.
TEST(DeleteJobFileTest, RetriesForItsWindowThenAsksAndCancelStopsPrinting) {
  TempFolder folder;
  const std::string job = folder / "print.1";
  Write(job, "x");
  testing::RecordingView view;
  view.answers = {BoxAnswer::Ok, BoxAnswer::Cancel};
  int attempts = 0;
  int stops = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DeleteJobFile(
      job, view, [&] { ++stops; }, {60ms, 5ms},
      [&](const std::string&) {
        ++attempts;
        return false;
      }));
  const auto spent = std::chrono::steady_clock::now() - start;
  // Two windows of retries, one question after each.
  EXPECT_GE(spent, 120ms);
  EXPECT_GE(attempts, 4);
  // With a 5 ms pause a 60 ms window has room for about 12 attempts, so two windows make about 24;
  // the limit leaves some margin.
  EXPECT_LE(attempts, 40);  // paused between attempts, no spinning
  ASSERT_EQ(view.Boxes().size(), 2u);
  for (const auto& box : view.Boxes()) {
    EXPECT_EQ(box.text, kQuestionPrefix + job + kQuestionSuffix);
    EXPECT_EQ(box.icon, BoxIcon::Error);
    EXPECT_EQ(box.buttons, BoxButtons::OkCancel);
    EXPECT_EQ(box.caption, "");
  }
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(fs::exists(job));
}

// The remover refuses until a box has been recorded, then really deletes. The first window
// therefore runs out, the prepared Ok starts another, and its success ends the call without a
// second question or a stop.
TEST(DeleteJobFileTest, OkRetriesAgainAndALaterSuccessEndsIt) {
  TempFolder folder;
  const std::string job = folder / "print.1";
  Write(job, "x");
  testing::RecordingView view;
  bool locked = true;
  int stops = 0;
  view.answers = {BoxAnswer::Ok};
  // The file can be deleted once the operator has answered.
  auto remover = [&](const std::string& path) {
    if (!view.Boxes().empty()) locked = false;
    return !locked && RemoveFile(path);
  };
  EXPECT_TRUE(DeleteJobFile(
      job, view, [&] { ++stops; }, {20ms, 1ms}, remover));
  EXPECT_EQ(view.Boxes().size(), 1u);
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(fs::exists(job));
}

// The exception must not leave DeleteJobFile: the result after Cancel is still false.
TEST(DeleteJobFileTest, AStopCommandThatFailsIsIgnored) {
  TempFolder folder;
  const std::string job = folder / "print.1";
  Write(job, "x");
  testing::RecordingView view;
  view.answers = {BoxAnswer::Cancel};
  EXPECT_FALSE(DeleteJobFile(
      job, view, [] { throw std::runtime_error("port"); }, {5ms, 1ms},
      [](const std::string&) { return false; }));
}

}  // namespace
}  // namespace ermolux
