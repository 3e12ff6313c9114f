// The installer's trace: what a line of it shows, and that it appends to the
// file it is given.
#include "link/exchange_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/test_folder.h"

namespace ermolux {
namespace {

TEST(TraceBytes, PrintableAsTheyAreOthersAsHex) {
  EXPECT_EQ(TraceBytes("KX150R1\r"), "KX150R1\\x0D");
  EXPECT_EQ(TraceBytes(std::string("\x04\0\x85\\", 4)), "\\x04\\x00\\x85\\x5C");
  EXPECT_EQ(TraceBytes(""), "");
}

TEST(RegisterTextToGreek, TurnsRegisterCodesBackIntoLetters) {
  // ΓΑΛΑ in register codes: Γ 133, Λ 136; Α shares the Latin A's code and
  // shows as the Latin letter; Σ is 102 ("f").
  EXPECT_EQ(RegisterTextToGreek("KX120R2\x85\x41\x88\x41"), "KX120R2ΓAΛA");
  EXPECT_EQ(RegisterTextToGreek("KXCO fYfKEYAfIA\r"), "KXCO ΣYΣKEYAΣIA ");
  // Windows-1253 Greek, as the item-code line carries it, stays readable.
  EXPECT_EQ(RegisterTextToGreek("KXCI \xCA\xD9\xC4: ["), "KXCI ΚΩΔ: [");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ExchangeTrace, AppendsOneLineADirection) {
  const auto folder = testing::FreshTestFolder("trace");
  const std::string path = (folder / "trace.txt").string();
  {
    std::ofstream(path) << "earlier line\n";
    ExchangeTrace trace(path);
    trace.Sent("KX120R2\x85\x41\x88\x41\r");
    trace.Received("\x04", std::chrono::microseconds(1500));
    trace.Received("", std::chrono::microseconds(5000000));
    trace.Note("port closed");
  }
  const std::string text = ReadAll(path);
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";
  const std::regex expected("earlier line\n" + stamp + R"( > KX120R2\\x85A\\x88A\\x0D   \[KX120R2ΓAΛA\]
)" + stamp + R"( < \\x04   \(1\.5 ms\)
)" + stamp + R"( < \(nothing\)   \(5000\.0 ms\)
)" + stamp + R"( # port closed
)");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(ExchangeTrace, NoTraceWithoutTheVariable) {
  ::unsetenv("ERMOLUX_TRACE");
  EXPECT_EQ(ExchangeTrace::FromEnvironment(), nullptr);
  ::setenv("ERMOLUX_TRACE", "", 1);
  EXPECT_EQ(ExchangeTrace::FromEnvironment(), nullptr);
  ::unsetenv("ERMOLUX_TRACE");
}

}  // namespace
}  // namespace ermolux
