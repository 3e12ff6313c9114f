#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/stat.h>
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

// $JOURNAL_STREAM for the test's run, put back as it was afterwards.
class JournalStream {
 public:
  JournalStream() {
    if (const char* value = ::getenv("JOURNAL_STREAM")) saved_ = value, had_ = true;
  }
  ~JournalStream() {
    if (had_)
      ::setenv("JOURNAL_STREAM", saved_.c_str(), 1);
    else
      ::unsetenv("JOURNAL_STREAM");
  }
  void Set(const std::string& value) { ::setenv("JOURNAL_STREAM", value.c_str(), 1); }
  void Unset() { ::unsetenv("JOURNAL_STREAM"); }

 private:
  std::string saved_;
  bool had_ = false;
};

// "DEVICE:INODE" of an open descriptor, as the service manager writes it.
std::string DeviceAndInode(int fd) {
  struct stat info {};
  EXPECT_EQ(::fstat(fd, &info), 0);
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

struct PriorityCase {
  const char* name;
  LogPriority priority;
  const char* prefix;
};

class PriorityInTheJournal : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(PriorityInTheJournal, PrefixesTheLineWithTheSyslogLevel) {
  JournalStream journal;
  const std::string out = CaptureStderr([&] {
    journal.Set(DeviceAndInode(STDERR_FILENO));
    LogEvent("port failure: com1", GetParam().priority);
  });
  EXPECT_EQ(out.rfind(std::string(GetParam().prefix) + "ermolux ", 0), 0u) << out;
  EXPECT_NE(out.find(": port failure: com1\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Priorities, PriorityInTheJournal,
                         ::testing::Values(PriorityCase{"Error", LogPriority::Error, "<3>"},
                                           PriorityCase{"Warning", LogPriority::Warning, "<4>"},
                                           PriorityCase{"Info", LogPriority::Info, "<6>"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PriorityInTheJournal, AnEventWithoutOneIsInformation) {
  JournalStream journal;
  const std::string out = CaptureStderr([&] {
    journal.Set(DeviceAndInode(STDERR_FILENO));
    LogEvent("job taken: print.1");
  });
  EXPECT_EQ(out.rfind("<6>ermolux ", 0), 0u) << out;
}

// Where standard error is not the journal's stream, a line carries no prefix
// whatever its priority: a terminal or a file shows it as it is.
struct NotJournalCase {
  const char* name;
  // The variable's value, given the capture file's "DEVICE:INODE" and another file's.
  std::string (*value)(const std::string& own, const std::string& other);
};

class NotTheJournal : public ::testing::TestWithParam<NotJournalCase> {};

TEST_P(NotTheJournal, LeavesTheLineWithoutPrefix) {
  JournalStream journal;
  journal.Unset();
  std::string other_pattern = (std::filesystem::temp_directory_path() / "ermolux_other_XXXXXX").string();
  const int other = mkstemp(other_pattern.data());
  ASSERT_GE(other, 0);
  const std::string other_id = DeviceAndInode(other);
  const std::string out = CaptureStderr([&] {
    const std::string value = GetParam().value(DeviceAndInode(STDERR_FILENO), other_id);
    if (!value.empty()) journal.Set(value);
    LogEvent("port failure: com1", LogPriority::Error);
  });
  ::close(other);
  ::unlink(other_pattern.c_str());
  EXPECT_EQ(out.rfind("ermolux ", 0), 0u) << out;
  EXPECT_EQ(StandardErrorIsJournal(), false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotTheJournal,
    ::testing::Values(
        NotJournalCase{"Unset", [](const std::string&, const std::string&) { return std::string(); }},
        // Inherited from a service whose program then sent standard error to a file.
        NotJournalCase{"AnotherFile",
                       [](const std::string&, const std::string& other) { return other; }},
        NotJournalCase{"SameDeviceOtherInode",
                       [](const std::string& own, const std::string&) {
                         return own.substr(0, own.find(':')) + ":1";
                       }},
        NotJournalCase{"TrailingText",
                       [](const std::string& own, const std::string&) { return own + "x"; }},
        NotJournalCase{"NotNumbers",
                       [](const std::string&, const std::string&) { return std::string("a:b"); }}),
    [](const auto& row) { return std::string(row.param.name); });

// Started with standard error closed: the next file the program opens would
// take its number, and every log line would land in it (the job ledger, the
// register's line). The numbers are held on /dev/null instead, and a log line
// to nowhere is simply lost. Run in a child process, whose descriptors are
// its own.
TEST(KeepStandardStreamsOpen, AFileOpenedLaterNeverReceivesTheLog) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ermolux_log_fd_" + std::to_string(::getpid())))
          .string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(STDERR_FILENO);
    KeepStandardStreamsOpen();
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    LogEvent("a line for standard error");
    std::fprintf(stderr, "a box's line\n");
    std::fflush(stderr);
    ::_exit(file == STDERR_FILENO ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the file took standard error's number";
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "") << "nothing of the log in the file";
  ::unlink(path.c_str());
}

// Standard error on a pipe whose reader has stopped reading (a stopped pager,
// a journal that takes nothing): the pipe is full, and a log line would
// wait for ever. Lines are dropped instead and the program goes on. Run in
// a child process that an alarm ends should a write wait.
TEST(WriteToStandardError, AReaderThatTakesNothingLosesTheLinesNotTheProgram) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Fill the pipe to the brim.
  const int flags = ::fcntl(pipe_fds[1], F_GETFL);
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (::write(pipe_fds[1], block.data(), block.size()) > 0) {
  }
  while (::write(pipe_fds[1], "x", 1) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, flags), 0);  // writes block again
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    for (int i = 0; i < 20; ++i) LogEvent("a line nobody reads " + std::to_string(i));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace ermolux
