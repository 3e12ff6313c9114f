/*
 * Checks which lines ErrorListLines picks from an error list file for a given number, and that
 * their bytes come back untouched. The fixture makes a fresh folder before each test and removes
 * it after; Write fills error.lst there byte for byte, so a test controls the line ends itself.
 */
#include "station/error_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_folder.h"

namespace ermolux {
namespace {

class ErrorList : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("ermolux_error_list");
    path_ = (dir_ / "error.lst").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ErrorList, TakesTheLinesWhoseSecondAndThirdCharactersHoldTheNumber) {
  Write("E53 File not found\r\nE 5 Five\r\n 53 Again fifty-three\r\nE57 Device\r\nx\r\n");
  EXPECT_EQ(ErrorListLines(53, path_),
            (std::vector<std::string>{"E53 File not found", " 53 Again fifty-three"}));
  EXPECT_EQ(ErrorListLines(5, path_), (std::vector<std::string>{"E 5 Five"}));
  EXPECT_TRUE(ErrorListLines(99, path_).empty());
}

TEST_F(ErrorList, OneDigitNumbersWithABlankOrAZero) {
  // A lone carriage return ends a line just as CR LF does. "#7x" has 7 as its second character but
  // x as its third, so it does not count as 7.
  Write("# 7 seven\n#07 also seven\r#7x not\r\n");
  EXPECT_EQ(ErrorListLines(7, path_), (std::vector<std::string>{"# 7 seven", "#07 also seven"}));
}

TEST_F(ErrorList, MissingFileGivesNoLines) {
  EXPECT_TRUE(ErrorListLines(53, (dir_ / "missing.lst").string()).empty());
}

TEST_F(ErrorList, GreekBytesComeBackUnchanged) {
  Write("E76 \xC4\xE9\xE1\xE4\xF1\xEF\xEC\xDE\r\n");
  EXPECT_EQ(ErrorListLines(76, path_),
            (std::vector<std::string>{"E76 \xC4\xE9\xE1\xE4\xF1\xEF\xEC\xDE"}));
}

}  // namespace
}  // namespace ermolux
