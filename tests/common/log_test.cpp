#include "common/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ermolux {
namespace {

// Runs `body` with standard error sent to a temporary file; returns what was written.
template <typename Body>
std::string CaptureStderr(Body body) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ermolux_log_XXXXXX").string();
  char* path = pattern.data();
  int file = mkstemp(path);
  EXPECT_GE(file, 0);
  int saved = dup(STDERR_FILENO);
  std::fflush(stderr);
  dup2(file, STDERR_FILENO);
  body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  unlink(path);
  return content.str();
}

TEST(LogEvent, WritesOneStampedLinePerEvent) {
  std::string out = CaptureStderr([] {
    LogEvent("job taken: print.1");
    LogEvent("job printed: print.1");
  });
  std::istringstream lines(out);
  std::string first, second, third;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_FALSE(std::getline(lines, third));
  EXPECT_EQ(first.rfind("ermolux ", 0), 0u) << first;
  EXPECT_NE(first.find(": job taken: print.1"), std::string::npos) << first;
  EXPECT_NE(second.find(": job printed: print.1"), std::string::npos) << second;
}

TEST(LogEvent, LineEndsInsideTheEventStayOnOneLine) {
  std::string out = CaptureStderr([] { LogEvent("Λάθος : 53\rfile not found\nagain"); });
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  EXPECT_NE(out.find("Λάθος : 53 file not found again"), std::string::npos) << out;
}

}  // namespace
}  // namespace ermolux
