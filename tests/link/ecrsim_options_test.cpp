// The simulator's options and script files, the escapes of its texts, the
// command log and the rules that decide each answer.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_log.h"
#include "link_test_support.h"
#include "responder.h"
#include "sim_options.h"

namespace ecrsim {
namespace {

// A doubled backslash in these literals is one backslash to Unescape, so \\x04 is four characters
// in and one byte out. Hex digits are taken in either case, and \\s gives a blank.
TEST(Escapes, UnescapeTable) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {{"KXCL", "KXCL"},        {"\\x04", "\x04"},          {"DE2\\x04", "DE2\x04"},
               {"\\r\\n\\t", "\r\n\t"}, {"KXCO\\s", "KXCO "},       {"a\\|b", "a|b"},
               {"a\\\\b", "a\\b"},      {"\\x8d\\x8D", "\x8D\x8D"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(Unescape(c.in), c.out) << c.in;
  // A hex escape needs two hex digits; one digit, or letters that are not hex, throws instead of
  // passing through as text.
  EXPECT_THROW(Unescape("\\x4"), std::invalid_argument);
  EXPECT_THROW(Unescape("\\xZZ"), std::invalid_argument);
}

// Bars have to be told apart from escaped bars before the escapes are gone, otherwise a\|b|c would
// fall into three pieces instead of two. Empty pieces are kept: two bars give three of them.
TEST(Escapes, SplitPiecesAtUnescapedBars) {
  EXPECT_EQ(SplitPieces("DE|2\\x04"), (std::vector<std::string>{"DE", "2\x04"}));
  EXPECT_EQ(SplitPieces("a\\|b|c"), (std::vector<std::string>{"a|b", "c"}));
  EXPECT_EQ(SplitPieces("\\x04"), (std::vector<std::string>{"\x04"}));
  EXPECT_EQ(SplitPieces("||"), (std::vector<std::string>{"", "", ""}));
}

// The backslash is escaped too, so a \x in the log cannot be mistaken for text of the command.
// 0x7F and the blank stay as they are. The letter A is written \x41 in the input because a C++ hex
// escape takes in every hex digit that follows, and \x85A would be read as one number.
TEST(Escapes, LogEscapesControlHighBytesAndBackslash) {
  EXPECT_EQ(EscapeForLog("KX150R2\x85\x41\x88\x41"), "KX150R2\\x85A\\x88A");
  EXPECT_EQ(EscapeForLog("KXCO a\r\n"), "KXCO a\\x0D\\x0A");
  EXPECT_EQ(EscapeForLog("a\\b"), "a\\x5Cb");
  EXPECT_EQ(EscapeForLog(std::string("\xFF\x7F ~", 4)), "\\xFF\x7F ~");
}

// A value may follow its option as the next argument or after an equals sign. --error and --answer
// fill one list in the order given, which matters because Responder answers with the first rule
// that matches. KXT=2 given to --error is stored as the single piece DE2.
TEST(Options, ParseEveryOption) {
  SimOptions o = ParseOptions({"--link",
                               "/tmp/x",
                               "--log=cmd.log",
                               "--receipt",
                               "-",
                               "--error",
                               "KXT=2",
                               "--answer",
                               "KXST=DE|5\\x04",
                               "--silent-first",
                               "2",
                               "--silent-match",
                               "KXCL",
                               "--piece-pause",
                               "40",
                               "--answer-delay",
                               "7",
                               "--delay-match",
                               "R2",
                               "--baud",
                               "9600"});
  EXPECT_EQ(o.link_path, "/tmp/x");
  EXPECT_EQ(o.log_path, "cmd.log");
  EXPECT_EQ(o.receipt_path, "-");
  ASSERT_EQ(o.answers.size(), 2u);
  EXPECT_EQ(o.answers[0].match, "KXT");
  EXPECT_EQ(o.answers[0].pieces, std::vector<std::string>{"DE2"});
  EXPECT_EQ(o.answers[1].match, "KXST");
  EXPECT_EQ(o.answers[1].pieces, (std::vector<std::string>{"DE", "5\x04"}));
  EXPECT_EQ(o.silent_first, 2);
  EXPECT_EQ(o.silent_match, "KXCL");
  EXPECT_EQ(o.piece_pause.count(), 40);
  EXPECT_EQ(o.answer_delay.count(), 7);
  EXPECT_EQ(o.delay_match, "R2");
  EXPECT_EQ(o.baud, 9600);
  EXPECT_FALSE(o.help);
  EXPECT_FALSE(o.print_receipt);
  EXPECT_TRUE(ParseOptions({"--help"}).help);
  EXPECT_FALSE(o.version);
  EXPECT_TRUE(ParseOptions({"--version"}).version);
  EXPECT_TRUE(ParseOptions({"--print", "--baud", "1200"}).print_receipt);
  // Port 0 is a valid argument, so "no port" needs a value outside the range, here -1.
  EXPECT_EQ(o.tcp_port, -1) << "a pseudo-terminal unless asked";
  EXPECT_EQ(ParseOptions({"--tcp", "0"}).tcp_port, 0);
  EXPECT_EQ(ParseOptions({"--tcp=4001"}).tcp_port, 4001);
}

// Zero is a real setting for --silent-after, so the counts use -1 for "off", and the return time
// is off when negative. --close-after starts at 1 and refuses 0.
TEST(Options, FaultsOfTheLine) {
  SimOptions none = ParseOptions({});
  EXPECT_EQ(none.silent_after, -1);
  EXPECT_EQ(none.close_after, -1);
  EXPECT_EQ(none.vanish_after, -1);
  EXPECT_LT(none.return_after.count(), 0);
  SimOptions o = ParseOptions(
      {"--silent-after", "0", "--close-after=3", "--vanish-after", "4", "--return-after", "250"});
  EXPECT_EQ(o.silent_after, 0);
  EXPECT_EQ(o.close_after, 3);
  EXPECT_EQ(o.vanish_after, 4);
  EXPECT_EQ(o.return_after.count(), 250);
  const std::vector<std::vector<std::string>> bad = {{"--close-after", "0"},
                                                     {"--vanish-after", "-2"},
                                                     {"--return-after", "-1"},
                                                     {"--silent-after", "x"},
                                                     {"--close-after"}};
  for (const auto& args : bad) EXPECT_THROW(ParseOptions(args), std::invalid_argument) << args[0];
}

// The rule is cut at the last equals sign: A=B=52 gives the match A=B and the number 52, which
// becomes the answer DE52.
TEST(Options, RuleTextMayHoldAnEqualsSign) {
  SimOptions o = ParseOptions({"--error", "A=B=52"});
  ASSERT_EQ(o.answers.size(), 1u);
  EXPECT_EQ(o.answers[0].match, "A=B");
  EXPECT_EQ(o.answers[0].pieces, std::vector<std::string>{"DE52"});
}

// Different mistakes must end in the same exception type: a missing value, trailing text after a
// number (5s), an empty match before the equals sign, a script that cannot be opened. Ports end at
// 65535, so 65536 is refused.
TEST(Options, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> bad = {{"--nope", "1"},
                                                     {"--baud"},
                                                     {"--baud", "fast"},
                                                     {"--silent-first", "-1"},
                                                     {"--error", "KXCL"},
                                                     {"--error", "=2"},
                                                     {"--error", "KXCL=x"},
                                                     {"stray"},
                                                     {"--answer-delay", "5s"},
                                                     {"--script", "/nonexistent/ecrsim.script"},
                                                     {"--"},
                                                     {"--tcp", "65536"},
                                                     {"--tcp", "-1"},
                                                     {"--tcp"}};
  for (const auto& args : bad) EXPECT_THROW(ParseOptions(args), std::invalid_argument) << args[0];
}

TEST(Options, ScriptHoldsTheSameOptionsOneALine) {
  ermolux::testing::TempDir dir;
  // Option names stand here without their dashes. The comment line ends in CR LF, an empty line
  // follows, and one option is indented; all of that must be tolerated. The blank that ends the
  // match KXCO is written as \s.
  dir.Write("s",
            "# a register with no paper\r\n\nerror KXT=2\n  answer KXCO\\s=\\x04\nsilent-first 1\nbaud "
            "4800\n");
  // The script adds to the options given before it: the delay of 3 is still there after the script
  // has set the others.
  SimOptions o = ParseOptions({"--answer-delay", "3", "--script", dir.File("s")});
  ASSERT_EQ(o.answers.size(), 2u);
  EXPECT_EQ(o.answers[0].match, "KXT");
  EXPECT_EQ(o.answers[1].match, "KXCO ");
  EXPECT_EQ(o.answers[1].pieces, std::vector<std::string>{"\x04"});
  EXPECT_EQ(o.silent_first, 1);
  EXPECT_EQ(o.baud, 4800);
  EXPECT_EQ(o.answer_delay.count(), 3);
  dir.Write("bad", "error KXT\n");
  EXPECT_THROW(ParseOptions({"--script", dir.File("bad")}), std::invalid_argument);
}

TEST(CommandLogFile, OneEscapedCommandALine) {
  ermolux::testing::TempDir dir;
  {
    // The enclosing block destroys the log before the file is read, so that everything written has
    // reached it by then.
    CommandLog log(dir.File("log"));
    log.Record("KXCL");
    log.Record("KX150R2\x85\x41\x88\x41");
    log.Record("KXCO \x8A\r\n");
  }
  std::ifstream in(dir.File("log"), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // CR and LF inside a command are escaped, so a command takes one line whatever it holds, and a
  // bare newline is a separator.
  EXPECT_EQ(content, "KXCL\nKX150R2\\x85A\\x88A\nKXCO \\x8A\\x0D\\x0A\n");
  EXPECT_THROW(CommandLog("/nonexistent/dir/log"), std::runtime_error);
}

// Pieces are compared when answered is true. The flag carried_out is separate from it: KX794ST is
// carried out without an answer, while a command answered with DE2 is not carried out.
struct Exchange {
  const char* command;
  bool answered;
  std::vector<std::string> pieces;
  bool carried_out;
};

void ExpectReplies(const SimOptions& options, const std::vector<Exchange>& exchanges) {
  // One Responder serves the whole list because its answers depend on the commands it has already
  // seen, so the order of the exchanges is part of each test.
  Responder responder(options);
  for (const auto& e : exchanges) {
    Reply reply = responder.Decide(e.command);
    EXPECT_EQ(reply.answered, e.answered) << e.command;
    if (e.answered) {
      EXPECT_EQ(reply.pieces, e.pieces) << e.command;
    }
    EXPECT_EQ(reply.carried_out, e.carried_out) << e.command;
  }
}

TEST(Responder, EndOfTransmissionByDefaultAndNothingToTheLeaveCommand) {
  ExpectReplies({}, {{"KXCL", true, {"\x04"}, true},
                     {"KX794ST", false, {}, true},
                     {"KXST", true, {"\x04"}, true}});
}

// Silences are counted for each command text: KXST gets its own two after KXCL has used up its
// two. A silenced write is not carried out, so a command that is repeated until it is answered
// takes effect once.
TEST(Responder, SilentForTheFirstWritesOfEachCommand) {
  SimOptions options;
  options.silent_first = 2;
  ExpectReplies(options, {{"KXCL", false, {}, false},
                          {"KXCL", false, {}, false},
                          {"KXCL", true, {"\x04"}, true},
                          {"KXST", false, {}, false},
                          {"KXST", false, {}, false},
                          {"KXST", true, {"\x04"}, true}});
}

// KXST does not match, so it is answered at once and does not use up the silence meant for KXCL.
TEST(Responder, SilenceOnlyForMatchingCommands) {
  SimOptions options;
  options.silent_first = 1;
  options.silent_match = "KXCL";
  ExpectReplies(options, {{"KXST", true, {"\x04"}, true},
                          {"KXCL", false, {}, false},
                          {"KXCL", true, {"\x04"}, true}});
}

// Commands answered with an error count as well: KXCL and KXT9 use up the two, and the third is
// silent. From there on nothing is carried out, not even KX794ST, whose silence otherwise does not
// stop it from taking effect.
TEST(Responder, SilentAfterNCommandsWhateverTheyAre) {
  SimOptions options = ParseOptions({"--silent-after", "2", "--error", "T9=2"});
  ExpectReplies(options, {{"KXCL", true, {"\x04"}, true},
                          {"KXT9", true, {"DE2"}, false},
                          {"KXCL", false, {}, false},
                          {"KXST", false, {}, false},
                          {"KX794ST", false, {}, false}});
  SimOptions mute;
  // Zero means silent from the very first command, unlike the -1 that switches the fault off.
  mute.silent_after = 0;
  ExpectReplies(mute, {{"KXCL", false, {}, false}});
}

// A match may lie anywhere in the command: T1 hits KX108T1. Rules are tried in the order given, so
// KXCO ABC is answered by the KX rule and the later KXCO rule is not reached.
TEST(Responder, FirstMatchingRuleAnswers) {
  SimOptions options =
      ParseOptions({"--error", "T1=2", "--answer", "KX=00\\x04", "--answer", "KXCO=DE|7"});
  ExpectReplies(options, {{"KX108T1", true, {"DE2"}, false},
                          {"KXCO ABC", true, {"00\x04"}, true},
                          {"KXST", true, {"00\x04"}, true}});
  // DE and 7 go out as two pieces but still make an error answer, so the command is not carried
  // out. KXCL meets no rule and gets the default answer.
  SimOptions split = ParseOptions({"--answer", "KXCO=DE|7"});
  ExpectReplies(split, {{"KXCO ABC", true, {"DE", "7"}, false}, {"KXCL", true, {"\x04"}, true}});
}

}  // namespace
}  // namespace ecrsim
