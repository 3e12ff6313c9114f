// A converter's command text split into the program and its arguments, with
// no shell: blanks, double quotes and the triple quote that stands for one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobfolder/split_command.h"

namespace ermolux {
namespace {

struct SplitCase {
  const char* name;
  std::string command;
  std::vector<std::string> words;
};

class SplitCommandTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandTest, SplitsAsACommandLine) {
  EXPECT_EQ(SplitCommand(GetParam().command), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandTest,
    ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"BlanksOnly", "  \t ", {}},
                      SplitCase{"OneWord", "conv", {"conv"}},
                      SplitCase{"WordsAndRunsOfBlanks", "  ./conv   -x\t2 ", {"./conv", "-x", "2"}},
                      SplitCase{"QuotesGroupBlanks", "\"my conv\" \"a b\"", {"my conv", "a b"}},
                      SplitCase{"QuotesInsideAWord", "a\"b c\"d", {"ab cd"}},
                      SplitCase{"TwoQuotesAreAnEmptyGroup", "a\"\"b", {"ab"}},
                      SplitCase{"TripleQuoteIsALiteralQuote", "\"say \"\"\"hi\"\"\"\"", {"say \"hi\""}},
                      SplitCase{"SemicolonIsNoSeparator", "conv;rm x", {"conv;rm", "x"}},
                      SplitCase{"UnclosedQuoteRunsToTheEnd", "conv \"a b", {"conv", "a b"}}),
    [](const ::testing::TestParamInfo<SplitCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ermolux
