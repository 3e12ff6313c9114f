// The jobs set aside in failed/ as the station page lists and serves them,
// on real files: copies with their notes, the latest first; and only plain
// files inside the folder, never through a symbolic link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "intake/failed_listing.h"
#include "support/test_folder.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own with an empty failed/ inside. Files put beside failed/ lie
// outside what may be listed or served, so links and ".." paths have a real target there that must
// not be reached.
class Failed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("ermolux_failed_listing");
    fs::create_directories(failed());
  }
  // When a test has made failed() a symbolic link, remove_all deletes the link itself and does not
  // follow it.
  void TearDown() override { fs::remove_all(dir_); }

  fs::path failed() const { return dir_ / "failed"; }
  // A file written `age` seconds ago.
  void Write(const fs::path& path, const std::string& bytes, int age = 0) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the next line sets the time; a later flush would move it back to now.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }

  fs::path dir_;
};

TEST_F(Failed, CopiesAreListedWithTheirNotesTheLatestFirst) {
  // The ages fix the order by modification time, whatever order the files are made in: 5, 10 and
  // 60 seconds old give print.3, print.2, print.1.
  Write(failed() / "20261213-220501-print.1", "old job", 60);
  Write(failed() / "20261213-220501-print.1.note.txt", "outcome: printed with failures\n", 60);
  Write(failed() / "20261214-090000-print.2", "new job", 10);
  // With no copy beside it, the note is an entry of its own under its full file name; a note with
  // a copy only fills that copy's entry.
  Write(failed() / "20261214-100000-print.3.note.txt", "outcome: set aside\nnothing to print\n", 5);
  // Not among them: a hidden file, a folder, a link to a file outside.
  Write(failed() / ".partial", "x");
  fs::create_directories(failed() / "sub");
  Write(dir_ / "ledger.log", "the ledger");
  fs::create_symlink(dir_ / "ledger.log", failed() / "link");

  const FailedListing listing = ListFailed(failed().string(), 10);
  EXPECT_TRUE(listing.problem.empty()) << listing.problem;
  EXPECT_FALSE(listing.more);
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].name, "20261214-100000-print.3.note.txt") << "a note whose copy is gone";
  EXPECT_EQ(listing.entries[0].note, "outcome: set aside\nnothing to print\n");
  EXPECT_EQ(listing.entries[1].name, "20261214-090000-print.2");
  EXPECT_EQ(listing.entries[1].note, "");
  EXPECT_EQ(listing.entries[1].size, 7u);
  EXPECT_EQ(listing.entries[2].name, "20261213-220501-print.1");
  EXPECT_EQ(listing.entries[2].note, "outcome: printed with failures\n");
  EXPECT_GT(listing.entries[1].modified, listing.entries[2].modified);

  // Three entries against a limit of 1: one is returned, and `more` tells that others were left
  // out.
  const FailedListing first = ListFailed(failed().string(), 1);
  ASSERT_EQ(first.entries.size(), 1u);
  EXPECT_TRUE(first.more);
}

TEST_F(Failed, ALongNoteIsCutAndTheFolderMissingIsEmpty) {
  Write(failed() / "job", "x");
  // 20000 bytes exceed the 8 * 1024 = 8192 kept of a note, so exactly 8192 come back with
  // `note_cut` set.
  Write(failed() / "job.note.txt", std::string(20000, 'n'));
  const FailedListing listing = ListFailed(failed().string(), 10);
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_TRUE(listing.entries[0].note_cut);
  EXPECT_EQ(listing.entries[0].note.size(), 8u * 1024);

  // A folder that does not exist counts as empty, with no problem reported, unlike a failed/ that
  // is a link.
  const FailedListing missing = ListFailed((dir_ / "none").string(), 10);
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_TRUE(missing.problem.empty());
}

TEST_F(Failed, AFailedFolderThatIsALinkIsNeitherListedNorRead) {
  // The real folder must go first, since a link cannot be created where a path already exists.
  fs::remove_all(failed());
  fs::create_directories(dir_ / "elsewhere");
  Write(dir_ / "elsewhere" / "secret", "not a job");
  fs::create_directory_symlink(dir_ / "elsewhere", failed());
  const FailedListing listing = ListFailed(failed().string(), 10);
  EXPECT_TRUE(listing.entries.empty());
  EXPECT_FALSE(listing.problem.empty());
  const FailedFile file = ReadFailedFile(failed().string(), "secret", 1000);
  // Any result but kRead will do here; what matters is that no bytes come through the link.
  EXPECT_NE(file.result, FailedFile::Result::kRead);
  EXPECT_TRUE(file.bytes.empty());
}

TEST_F(Failed, OnlyAPlainOrdinaryFileInsideTheFolderIsRead) {
  Write(failed() / "job.prn", "the job's bytes");
  // 2000 bytes, twice the limit of 1000 passed to ReadFailedFile below.
  Write(failed() / "big.prn", std::string(2000, 'b'));
  Write(dir_ / "ledger.log", "the ledger");
  fs::create_symlink(dir_ / "ledger.log", failed() / "link.prn");
  fs::create_directories(failed() / "sub");
  Write(failed() / ".hidden", "hidden");
  struct Case {
    std::string name;
    FailedFile::Result result;
  };
  // Names are judged before what they lead to: "sub/../job.prn" and ".hidden" point at files that
  // exist, yet give kBadName. A well-formed name gets as far as the file, where a link or folder
  // gives kNotAFile.
  const std::vector<Case> cases = {
      {"job.prn", FailedFile::Result::kRead},
      {"", FailedFile::Result::kBadName},
      {".", FailedFile::Result::kBadName},
      {"..", FailedFile::Result::kBadName},
      {"../ledger.log", FailedFile::Result::kBadName},
      {"sub/../job.prn", FailedFile::Result::kBadName},
      {"/job.prn", FailedFile::Result::kBadName},
      {".hidden", FailedFile::Result::kBadName},
      {"job\nprn", FailedFile::Result::kBadName},
      {std::string(256, 'a'), FailedFile::Result::kBadName},
      {"link.prn", FailedFile::Result::kNotAFile},
      {"sub", FailedFile::Result::kNotAFile},
      {"never.prn", FailedFile::Result::kMissing},
      {"big.prn", FailedFile::Result::kTooLarge},
  };
  for (const Case& c : cases) {
    const FailedFile file = ReadFailedFile(failed().string(), c.name, 1000);
    EXPECT_EQ(file.result, c.result) << c.name << ": " << file.problem;
    if (c.result == FailedFile::Result::kRead) {
      EXPECT_EQ(file.bytes, "the job's bytes");
    } else {
      // This holds for big.prn too: a file over the limit gives nothing, not its first 1000 bytes.
      EXPECT_TRUE(file.bytes.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace ermolux
