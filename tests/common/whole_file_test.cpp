// FileIfChanged and ParsedFile on real files: what a change of each kind
// gives, and what an unchanged file does not.
#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace ermolux {
namespace {

using ermolux::testing::ScratchDir;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Sets the file's modification time (and its access time) to `time`.
void SetModified(const std::string& path, const struct timespec& time) {
  const struct timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Waits until a change to the file gets a change time other than `before`:
// file times come from a clock that ticks a few milliseconds apart.
void ChangeTimeMovesOn(const std::string& path, const struct timespec& before) {
  for (;;) {
    const struct stat info = StatOf(path);
    if (info.st_ctim.tv_sec != before.tv_sec || info.st_ctim.tv_nsec != before.tv_nsec) return;
    std::this_thread::sleep_for(2ms);
    ASSERT_EQ(::chmod(path.c_str(), info.st_mode & 07777), 0);  // sets the change time anew
  }
}

// A wall clock that the test sets: by default well after the files' times,
// so that every file counts as settled.
struct TestClock {
  Clock::time_point now = Clock::now() + 1h;
  FileIfChanged::WallClock Source() {
    return [this] { return now; };
  }
};

TEST(FileIfChanged, ASettledFileIsReadOnceUntilItChanges) {
  ScratchDir dir("ermolux-whole");
  dir.Write("delay.inf", "250");
  TestClock clock;
  FileIfChanged file(dir.File("delay.inf"), clock.Source());
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("250"));
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
}

// Each change leaves the file settled by the test clock, so only the stat
// comparison can see it.
struct ChangeCase {
  const char* name;
  std::function<void(const ScratchDir&, const std::string&)> change;
  std::optional<std::string> then;  // what the next call gives
};

class FileChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(FileChangeTest, TheNextCallSeesTheChange) {
  const ChangeCase& c = GetParam();
  ScratchDir dir("ermolux-whole");
  const std::string path = dir.File("vats.dat");
  dir.Write("vats.dat", "AAAA");
  TestClock clock;
  FileIfChanged file(path, clock.Source());
  ASSERT_EQ(file.ReadIfChanged(), std::optional<std::string>("AAAA"));
  ASSERT_EQ(file.ReadIfChanged(), std::nullopt);
  c.change(dir, path);
  EXPECT_EQ(file.ReadIfChanged(), c.then);
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt) << "read again without a change";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FileChangeTest,
    ::testing::Values(
        ChangeCase{"longer_content",
                   [](const ScratchDir& d, const std::string&) { d.Write("vats.dat", "BBBBBB"); },
                   "BBBBBB"},
        // In place, the same size, the modification time put back to the
        // nanosecond: only the change time tells.
        ChangeCase{"same_size_times_put_back",
                   [](const ScratchDir& d, const std::string& path) {
                     const struct stat before = StatOf(path);
                     d.Write("vats.dat", "BBBB");
                     SetModified(path, before.st_mtim);
                     ChangeTimeMovesOn(path, before.st_ctim);
                   },
                   "BBBB"},
        // Another file of the same size and times renamed over it: only its
        // inode tells.
        ChangeCase{"replaced_by_rename",
                   [](const ScratchDir& d, const std::string& path) {
                     const struct stat before = StatOf(path);
                     d.Write("vats.new", "CCCC");
                     SetModified(d.File("vats.new"), before.st_mtim);
                     ASSERT_EQ(std::rename(d.File("vats.new").c_str(), path.c_str()), 0);
                   },
                   "CCCC"},
        ChangeCase{"removed",
                   [](const ScratchDir&, const std::string& path) { std::filesystem::remove(path); },
                   ""},
        ChangeCase{"emptied", [](const ScratchDir& d, const std::string&) { d.Write("vats.dat", ""); },
                   ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FileIfChanged, AMissingFileIsReadWhenItAppears) {
  ScratchDir dir("ermolux-whole");
  TestClock clock;
  FileIfChanged file(dir.File("delay.inf"), clock.Source());
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
  dir.Write("delay.inf", "300");
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("300"));
  std::filesystem::remove(dir.File("delay.inf"));
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
  dir.Write("delay.inf", "400");
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("400"));
}

// With the system's clock, a file just written has not settled: two edits
// within one tick of the file times, of the same size, with the modification
// time put back, are still seen.
TEST(FileIfChanged, AFileChangedJustNowIsReadAtEveryCall) {
  ScratchDir dir("ermolux-whole");
  const std::string path = dir.File("delay.inf");
  dir.Write("delay.inf", "100");
  FileIfChanged file(path);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("100"));
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("100"));
  const struct stat before = StatOf(path);
  dir.Write("delay.inf", "200");
  SetModified(path, before.st_mtim);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("200"));
}

// The settling is measured from the clock as it was when the file was read.
TEST(FileIfChanged, AFileSettlesOnceItsTimesAreASecondOld) {
  ScratchDir dir("ermolux-whole");
  const std::string path = dir.File("delay.inf");
  dir.Write("delay.inf", "100");
  const struct stat info = StatOf(path);
  const Clock::time_point changed = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
  // Whichever of the two times is later counts.
  const struct timespec later_modified = {info.st_ctim.tv_sec + 5, 0};
  TestClock clock;
  clock.now = changed + FileIfChanged::kSettleTime - 1ns;
  FileIfChanged file(path, clock.Source());
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("100"));
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("100"));
  clock.now = changed + FileIfChanged::kSettleTime + 1s;
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("100"));
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
  // A modification time in the future (a clock set wrongly) never settles
  // before the clock reaches it.
  SetModified(path, later_modified);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("100"));
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("100"));
}

// A file that is there but cannot be read gives an empty text, and is tried
// again at every call, as it would be without the stat comparison.
struct UnreadableCase {
  const char* name;
  std::function<void(const std::string&)> make;
};

class UnreadableFileTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFileTest, GivesAnEmptyTextAndIsTriedAgain) {
  ScratchDir dir("ermolux-whole");
  const std::string path = dir.File("delay.inf");
  dir.Write("delay.inf", "250");
  TestClock clock;
  FileIfChanged file(path, clock.Source());
  ASSERT_EQ(file.ReadIfChanged(), std::optional<std::string>("250"));
  std::filesystem::remove(path);
  GetParam().make(path);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  // Once an ordinary file again, it is read.
  std::filesystem::remove(path);
  dir.Write("delay.inf", "300");
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("300"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableFileTest,
                         ::testing::Values(UnreadableCase{"fifo_without_writer",
                                                          [](const std::string& p) {
                                                            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
                                                          }},
                                           UnreadableCase{"folder",
                                                          [](const std::string& p) {
                                                            std::filesystem::create_directory(p);
                                                          }}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FileIfChanged, AFileWithoutReadPermissionGivesAnEmptyText) {
  if (::geteuid() == 0) GTEST_SKIP() << "the permission bits do not stop root";
  ScratchDir dir("ermolux-whole");
  const std::string path = dir.File("delay.inf");
  dir.Write("delay.inf", "250");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  TestClock clock;
  FileIfChanged file(path, clock.Source());
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("250"));
}

TEST(ParsedFile, ParsesOnlyWhatMayHaveChanged) {
  ScratchDir dir("ermolux-whole");
  dir.Write("delay.inf", "7");
  TestClock clock;
  int parses = 0;
  ParsedFile<std::size_t> size(
      dir.File("delay.inf"),
      [&](const std::string& bytes) {
        ++parses;
        return bytes.size();
      },
      clock.Source());
  EXPECT_EQ(size.Get(), 1u);
  EXPECT_EQ(size.Get(), 1u);
  EXPECT_EQ(parses, 1);
  dir.Write("delay.inf", "700");
  EXPECT_EQ(size.Get(), 3u);
  EXPECT_EQ(parses, 2);
  std::filesystem::remove(dir.File("delay.inf"));
  EXPECT_EQ(size.Get(), 0u);
  EXPECT_EQ(size.Get(), 0u);
  EXPECT_EQ(parses, 3);
}

}  // namespace
}  // namespace ermolux
