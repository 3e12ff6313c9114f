// Copies of failed jobs: the copy and its note, a symbolic link or a file
// named "failed" refused, names that collide.
#include "ledger/failed_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/failure.h"
#include "ledger_files.h"

namespace ermolux {
namespace {

using testing::Scratch;

// Covers both ways a command can fail: command 3 was answered with error 6 and its text, command 5
// got no answer, so its number is 0 and its text empty. In the first, `\x41` is spelled as an
// escape because a plain `A` is a hex digit and would be read as part of `\x85`.
FailureNote SampleNote() {
  FailureNote note;
  note.job_path = "/srv/jobs/print.1";
  note.outcome = kNotePrintedWithFailures;
  note.commands = {{3, "KX120R2\x85\x41", true, 6, "Τέλος χαρτιού"}, {5, "KXT1", false, 0, ""}};
  return note;
}

// Builds the moment from local calendar fields, so the expected names and note times hold in
// whatever time zone the test runs. Years count from 1900 and months from 0, which makes 11
// December; `tm_isdst = -1` leaves daylight saving for `mktime` to work out.
std::chrono::system_clock::time_point Noon() {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 13;
  local.tm_hour = 12;
  local.tm_min = 5;
  local.tm_sec = 1;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST(FailedFolder, CopyAndNoteBesideIt) {
  Scratch dir;
  static constexpr char kJob[] = "KXCL\r\nKX120R2\x85\x41\r\n\0end";  // a NUL inside is kept too
  // The length is given because a string built from the bare pointer would end at the inner NUL
  // and lose `end`; the `- 1` drops only the terminator.
  const std::string bytes(kJob, sizeof kJob - 1);
  FailedCopy copy = CopyToFailed(dir.Path(), "/srv/jobs/print.1", bytes, SampleNote(), Noon());
  EXPECT_EQ(copy.copy_path, dir.Path("failed/20261213-120501-print.1"));
  EXPECT_EQ(copy.note_path, dir.Path("failed/20261213-120501-print.1.note.txt"));
  EXPECT_EQ(Scratch::ReadPath(copy.copy_path), bytes);
  EXPECT_EQ(Scratch::ReadPath(copy.note_path),
            "Εργασία: /srv/jobs/print.1\n"
            "Ώρα: 2026-12-13 12:05:01\n"
            "Αποτέλεσμα: τυπώθηκε με αποτυχίες\n"
            "Εντολή 3 «KX120R2ΓA» (KX120R2\\x85A): απορρίφθηκε, σφάλμα 6: Τέλος χαρτιού\n"
            "Εντολή 5 «KXT1» (KXT1): χωρίς απάντηση\n");
}

TEST(FailedFolder, CopiesNeverOverwriteEachOther) {
  Scratch dir;
  std::filesystem::create_directory(dir.Path("failed"));
  // A note left under the second name by someone else takes that name too.
  dir.Write("failed/20261213-120501-2-print.1.note.txt", "not ours");
  std::set<std::string> copies;
  for (int i = 0; i < 4; ++i) {
    // Same second and same job name on each pass, so only the number after the time can differ.
    // Pass 0 gets the plain name, pass 1 finds 2 taken by the foreign note and moves on to 3, and
    // the last two get 4 and 5.
    FailedCopy copy =
        CopyToFailed(dir.Path(), "print.1", "job " + std::to_string(i), SampleNote(), Noon());
    EXPECT_TRUE(copies.insert(copy.copy_path).second) << copy.copy_path;
    EXPECT_EQ(Scratch::ReadPath(copy.copy_path), "job " + std::to_string(i));
  }
  EXPECT_EQ(copies, (std::set<std::string>{dir.Path("failed/20261213-120501-print.1"),
                                           dir.Path("failed/20261213-120501-3-print.1"),
                                           dir.Path("failed/20261213-120501-4-print.1"),
                                           dir.Path("failed/20261213-120501-5-print.1")}));
  EXPECT_EQ(dir.Read("failed/20261213-120501-2-print.1.note.txt"), "not ours");
  // A name counts as free only when both copy and note can have it, so no copy may remain beside
  // the foreign note.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("failed/20261213-120501-2-print.1")));
}

TEST(FailedFolder, SymbolicLinkOrFileNamedFailedIsRefused) {
  Scratch dir;
  std::filesystem::create_directory(dir.Path("elsewhere"));
  ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("failed").c_str()), 0);
  try {
    CopyToFailed(dir.Path(), "print.1", "job", SampleNote(), Noon());
    ADD_FAILURE() << "the link was followed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kPathFileAccess);
    EXPECT_NE(failure.description().find("symbolic link"), std::string::npos) << failure.description();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("elsewhere")));

  // A dangling link is not made into a folder either.
  std::filesystem::remove(dir.Path("failed"));
  // `exists` follows links and reports a dangling one as absent, so that check alone would not
  // notice this link.
  ASSERT_EQ(::symlink(dir.Path("nowhere").c_str(), dir.Path("failed").c_str()), 0);
  EXPECT_THROW(CopyToFailed(dir.Path(), "print.1", "job", SampleNote(), Noon()), Failure);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("nowhere")));

  // Removes the link itself, not what it points to, which frees the name for an ordinary file.
  std::filesystem::remove(dir.Path("failed"));
  dir.Write("failed", "a file");
  try {
    CopyToFailed(dir.Path(), "print.1", "job", SampleNote(), Noon());
    ADD_FAILURE() << "a file named failed was taken for a folder";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.description().find("not a folder"), std::string::npos) << failure.description();
  }
  EXPECT_EQ(dir.Read("failed"), "a file");
}

TEST(FailedFolder, MissingWorkingFolderIsAFailure) {
  Scratch dir;
  try {
    CopyToFailed(dir.Path("missing"), "print.1", "job", SampleNote(), Noon());
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
  }
}

// Calls the formatter directly, with no files. The detail gets its own line after the outcome, and
// an empty command list adds nothing.
TEST(FailedFolder, NoteWithDetailAndNoCommands) {
  FailureNote note;
  note.job_path = "print.1";
  note.outcome = kNoteSetAside;
  note.detail = "Η συσκευή αποσυνδέθηκε μετά την εντολή 4";
  EXPECT_EQ(
      FormatNote(note, Noon()),
      "Εργασία: print.1\nΏρα: 2026-12-13 12:05:01\nΑποτέλεσμα: μπήκε στην άκρη, δεν τυπώθηκε (ξανά)\n"
      "Η συσκευή αποσυνδέθηκε μετά την εντολή 4\n");
}

}  // namespace
}  // namespace ermolux
