// WatchedFile on real files: every kind of edit is seen at the next call,
// through a link too; an unchanged file is not read again, whatever happens
// beside it in its folder; where the folder goes, the stat comparison takes
// over.
#include "common/watched_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace ermolux {
namespace {

using ermolux::testing::ScratchDir;

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// The file watched is "delay.inf" in the scratch folder; `other` is a second
// folder for the file a link leads to.
struct Folders {
  ScratchDir dir{"ermolux-watched"};
  ScratchDir other{"ermolux-watched-other"};
  std::string path = dir.File("delay.inf");
};

struct EditCase {
  const char* name;
  std::function<void(Folders&)> before;  // what is there when the watch begins
  std::optional<std::string> first;      // what the first call gives
  std::function<void(Folders&)> edit;
  std::optional<std::string> then;  // what the next call gives
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class WatchedFileEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(WatchedFileEdits, TheNextCallSeesTheEditAndTheOneAfterReadsNothing) {
  const EditCase& c = GetParam();
  Folders f;
  c.before(f);
  WatchedFile file(f.path);
  ASSERT_TRUE(file.watched());
  ASSERT_EQ(file.ReadIfChanged(), c.first);
  ASSERT_EQ(file.ReadIfChanged(), std::nullopt) << "read again without an edit";
  c.edit(f);
  EXPECT_EQ(file.ReadIfChanged(), c.then);
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt) << "read again without an edit";
  EXPECT_TRUE(file.watched());
}

void PlainFile(Folders& f) { f.dir.Write("delay.inf", "300"); }
void LinkToOtherFolder(Folders& f) {
  f.other.Write("pause", "300");
  ASSERT_EQ(::symlink(f.other.File("pause").c_str(), f.path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, WatchedFileEdits,
    ::testing::Values(
        EditCase{"rewritten_longer", PlainFile, "300",
                 [](Folders& f) { f.dir.Write("delay.inf", "1250"); }, "1250"},
        // The same size, the modification time put back to the nanosecond:
        // what a stat comparison cannot tell within one tick of the file times.
        EditCase{"same_size_times_put_back", PlainFile, "300",
                 [](Folders& f) {
                   struct stat before {};
                   ASSERT_EQ(::stat(f.path.c_str(), &before), 0);
                   f.dir.Write("delay.inf", "450");
                   const struct timespec times[2] = {before.st_mtim, before.st_mtim};
                   ASSERT_EQ(::utimensat(AT_FDCWD, f.path.c_str(), times, 0), 0);
                 },
                 "450"},
        EditCase{"appended_to", PlainFile, "300", [](Folders& f) { Append(f.path, "0"); }, "3000"},
        EditCase{"emptied", PlainFile, "300", [](Folders& f) { f.dir.Write("delay.inf", ""); }, ""},
        EditCase{"replaced_by_rename", PlainFile, "300",
                 [](Folders& f) {
                   f.dir.Write("delay.new", "120");
                   ASSERT_EQ(std::rename(f.dir.File("delay.new").c_str(), f.path.c_str()), 0);
                 },
                 "120"},
        EditCase{"renamed_away", PlainFile, "300",
                 [](Folders& f) {
                   ASSERT_EQ(std::rename(f.path.c_str(), f.dir.File("delay.old").c_str()), 0);
                 },
                 ""},
        EditCase{"removed", PlainFile, "300", [](Folders& f) { std::filesystem::remove(f.path); }, ""},
        EditCase{"made_where_none_was", [](Folders&) {}, "",
                 [](Folders& f) { f.dir.Write("delay.inf", "75"); }, "75"},
        // Through a link to another folder: its file edited in place, and
        // the link pointed at another file.
        EditCase{"link_target_edited", LinkToOtherFolder, "300",
                 [](Folders& f) { f.other.Write("pause", "900"); }, "900"},
        EditCase{"link_target_replaced_by_rename", LinkToOtherFolder, "300",
                 [](Folders& f) {
                   f.other.Write("pause.new", "60");
                   ASSERT_EQ(std::rename(f.other.File("pause.new").c_str(),
                                         f.other.File("pause").c_str()),
                             0);
                 },
                 "60"},
        EditCase{"link_pointed_elsewhere", LinkToOtherFolder, "300",
                 [](Folders& f) {
                   f.other.Write("second", "40");
                   ASSERT_EQ(::symlink(f.other.File("second").c_str(), f.dir.File("delay.lnk").c_str()),
                             0);
                   ASSERT_EQ(std::rename(f.dir.File("delay.lnk").c_str(), f.path.c_str()), 0);
                 },
                 "40"}),
    [](const auto& row) { return std::string(row.param.name); });

// The kernel tells of every edit, so nothing is read again for a file that
// was written a moment ago; and what happens to the folder's other files
// (the ledger appended to beside the pause file at every command, working
// files made and removed) reads nothing either.
TEST(WatchedFile, NothingElseInTheFolderMakesItReadAgain) {
  Folders f;
  f.dir.Write("delay.inf", "250");
  f.dir.Write("ledger.log", "");
  WatchedFile file(f.path);
  ASSERT_EQ(file.ReadIfChanged(), std::optional<std::string>("250"));
  for (int command = 0; command < 50; ++command) {
    Append(f.dir.File("ledger.log"), "sending\tcommand=" + std::to_string(command) + "\n");
    EXPECT_EQ(file.ReadIfChanged(), std::nullopt) << "after record " << command;
  }
  f.dir.Write("receipt.txt", "");
  ASSERT_EQ(::chmod(f.dir.File("receipt.txt").c_str(), 0600), 0);
  std::filesystem::remove(f.dir.File("receipt.txt"));
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
  EXPECT_TRUE(file.watched());
}

// A writer that empties the file first and writes it after: each step is an
// edit of its own, and the last one read is the file as the writer left it.
TEST(WatchedFile, AFileWrittenInStepsIsReadAsItWasLeft) {
  Folders f;
  f.dir.Write("delay.inf", "100");
  WatchedFile file(f.path);
  ASSERT_EQ(file.ReadIfChanged(), std::optional<std::string>("100"));
  const int fd = ::open(f.path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  ASSERT_EQ(::write(fd, "7", 1), 1);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("7"));
  ASSERT_EQ(::write(fd, "00", 2), 2);
  ::close(fd);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("700"));
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
}

// A file that is there and cannot be read (a folder, a FIFO) gives an empty
// text at every call until it is an ordinary file again.
TEST(WatchedFile, AFileThatCannotBeReadIsTriedAgainUntilItCanBe) {
  Folders f;
  std::filesystem::create_directory(f.path);
  WatchedFile file(f.path);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  std::filesystem::remove(f.path);
  ASSERT_EQ(::mkfifo(f.path.c_str(), 0600), 0);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  std::filesystem::remove(f.path);
  f.dir.Write("delay.inf", "300");
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("300"));
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
}

// The folder removed under the watch: the stat comparison takes over, and
// the file is seen when a folder of that name holds it again.
TEST(WatchedFile, WhenTheFolderGoesStatTakesOver) {
  Folders f;
  const std::filesystem::path folder = f.dir.path() / "settings";
  std::filesystem::create_directory(folder);
  const std::string path = (folder / "delay.inf").string();
  std::ofstream(path) << "300";
  WatchedFile file(path);
  ASSERT_TRUE(file.watched());
  ASSERT_EQ(file.ReadIfChanged(), std::optional<std::string>("300"));
  std::filesystem::remove_all(folder);
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  EXPECT_FALSE(file.watched());
  std::filesystem::create_directory(folder);
  std::ofstream(path) << "500";
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>("500"));
}

// No folder to watch at all: read as the stat comparison reads it.
TEST(WatchedFile, AFileInAFolderThatIsNotThereIsReadByStat) {
  Folders f;
  WatchedFile file(f.dir.File("missing/delay.inf"));
  EXPECT_FALSE(file.watched());
  EXPECT_EQ(file.ReadIfChanged(), std::optional<std::string>(""));
  EXPECT_EQ(file.ReadIfChanged(), std::nullopt);
}

}  // namespace
}  // namespace ermolux
