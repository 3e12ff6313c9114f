// The files the package installs beside the programs, and which help text the
// help entry opens: the working folder's own, else the installed one.
#include "common/installed_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;

// The last part of the program's folder is replaced by share/ermolux, so /usr/bin leads to
// /usr/share/ermolux. The second case ends in a slash, which must not count as a part of its own:
// dropping only that would leave "bin" in the path.
TEST(InstalledFile, LivesInShareErmoluxBesideTheProgramsFolder) {
  EXPECT_EQ(InstalledFile("ermolux.txt", "/usr/bin"), fs::path("/usr/share/ermolux/ermolux.txt"));
  EXPECT_EQ(InstalledFile("receipt.prn", "/opt/pos/usr/bin/"),
            fs::path("/opt/pos/usr/share/ermolux/receipt.prn"));
}

TEST(ProgramFolder, IsTheRunningTestsOwn) {
  const fs::path folder = ProgramFolder();
  // An empty folder would turn the last check into a path relative to the current directory.
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::is_directory(folder));
  // Ties this test to the name of its executable: it must be built as common_tests.
  EXPECT_TRUE(fs::exists(folder / "common_tests"));
}

struct HelpCase {
  const char* name;
  bool in_working_folder;
  bool installed;
  // Only "installed" is compared; any other word means the working folder's file.
  const char* expected;  // "work", "installed"
};

class HelpText : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpText, IsTheWorkingFoldersOwnElseTheInstalledOne) {
  testing::ScratchDir scratch;
  const fs::path work = scratch.path() / "work";
  // Stands in for the program's folder. Nothing is put in it; the installed file is found from its
  // path alone.
  const fs::path bin = scratch.path() / "usr" / "bin";
  fs::create_directories(work);
  fs::create_directories(bin);
  fs::create_directories(scratch.path() / "usr" / "share" / "ermolux");
  const fs::path installed = scratch.path() / "usr" / "share" / "ermolux" / "ermolux.txt";
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before HelpTextFile looks.
  if (GetParam().in_working_folder) std::ofstream(work / "ermolux.txt") << "the shop's own\n";
  if (GetParam().installed) std::ofstream(installed) << "ΡΥΘΜΙΣΕΙΣ\n";
  const fs::path expected =
      std::string(GetParam().expected) == "installed" ? installed : work / "ermolux.txt";
  EXPECT_EQ(HelpTextFile(work, bin), expected);
}

// With both files present the shop's own wins. With neither, the working folder's path is still
// returned, so the caller gets a path that does not exist rather than an empty one.
INSTANTIATE_TEST_SUITE_P(Cases, HelpText,
                         ::testing::Values(HelpCase{"Both", true, true, "work"},
                                           HelpCase{"OnlyInstalled", false, true, "installed"},
                                           HelpCase{"OnlyOwn", true, false, "work"},
                                           // The viewer says the file is missing.
                                           HelpCase{"Neither", false, false, "work"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HelpText, AFolderNamedLikeTheFileIsNoHelpText) {
  testing::ScratchDir scratch;
  const fs::path work = scratch.path() / "work";
  // Makes a folder called ermolux.txt, which a plain test for existence would accept.
  fs::create_directories(work / "ermolux.txt");
  fs::create_directories(scratch.path() / "share" / "ermolux");
  std::ofstream(scratch.path() / "share" / "ermolux" / "ermolux.txt") << "ΡΥΘΜΙΣΕΙΣ\n";
  // The "bin" folder is never made here, so the lookup must not depend on its being there.
  EXPECT_EQ(HelpTextFile(work, scratch.path() / "bin"),
            scratch.path() / "share" / "ermolux" / "ermolux.txt");
}

}  // namespace
}  // namespace ermolux
