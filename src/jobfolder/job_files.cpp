/*
 * Finds, names, checks and deletes job files directly on the file system, keeping no state between
 * calls. A search lists one folder, keeps the ordinary files whose names match a wildcard and
 * sorts them; the existence test and the deletion loop rest on that same search. The completeness
 * check asks the kernel for a lease and falls back on comparing two looks at the file. Deletion
 * alternates between a timed run of retries and a question to the operator.
 */
#include "jobfolder/job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/log.h"
#include "common/operator_view.h"

namespace ermolux {

namespace {

// "*" any run of characters, "?" exactly one; everything else stands for itself.
bool WildcardMatch(const char* pattern, const char* name) {
  // `star` is the last "*" met and `resume` the place in the name where its run ends so far. On a
  // mismatch the run takes in one more character and matching starts again behind the star. For
  // "*.prn" against "a.b.prn", the first "." matches but "p" fails on "b", so the run grows until
  // it covers "a.b".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool IsOrdinaryFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to an ordinary file counts as one.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder part (with its separator, or empty) and the name part of a path.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A lease break would be signalled with SIGIO, which ends a process by
// default; the lease is held only for an instant, and its break signal is
// one whose default is to be ignored.
constexpr int kLeaseBreakSignal = SIGURG;

enum class LeaseAnswer { NoWriter, Writer, Unavailable };

LeaseAnswer AskLease(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting, for instance on a FIFO that has taken the file's place
  // since the caller's stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LeaseAnswer::Unavailable;
  LeaseAnswer answer = LeaseAnswer::Unavailable;
  ::fcntl(fd, F_SETSIG, kLeaseBreakSignal);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    answer = LeaseAnswer::NoWriter;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN) {
    // Other errors, such as a file of another owner, tell nothing about writers; the answer stays
    // Unavailable and CheckComplete turns to the settle time.
    answer = LeaseAnswer::Writer;
  }
  ::close(fd);
  return answer;
}

}  // namespace

std::string LocalPath(const std::string& text) {
  std::string path = text;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::optional<std::string> FreeJobName(const std::string& location, const std::string& file,
                                       const std::string& defacto, const std::string& unique,
                                       const std::function<bool(const std::string& path)>& taken) {
  const std::string folder = LocalPath(location);
  // The poller looks at no other name in this mode, so a taken one gives nothing instead of a
  // numbered name.
  if (defacto != "no") {
    const std::string candidate = folder + kDefactoJob;
    return taken(candidate) ? std::nullopt : std::optional(candidate);
  }
  const std::string name = LocalPath(file);
  if (name.find("*.") != std::string::npos) {
    std::string filled;
    // With `unique` "a1", "job?*.txt" becomes "job0a1.txt", a name that the pattern itself
    // matches.
    for (char c : name) {
      if (c == '*')
        filled += unique;
      else
        filled += c == '?' ? '0' : c;
    }
    const std::string candidate = folder + filled;
    return taken(candidate) ? std::nullopt : std::optional(candidate);
  }
  // The lowest free number is used, gaps included: with ".1" and ".3" taken the answer ends in
  // ".2".
  for (int number = 1; number <= kLastJobNumber; ++number) {
    const std::string candidate = folder + name + "." + std::to_string(number);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> SearchFiles(const std::string& pattern) {
  const auto [folder, name_pattern] = SplitPath(pattern);
  std::vector<std::string> names;
  // A pattern without a folder part searches the current directory.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden files are not found
    if (!WildcardMatch(name_pattern.c_str(), name.c_str())) continue;
    if (!IsOrdinaryFile(folder + name)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // The directory's own order is arbitrary; byte order makes "the first
  // name that the search returns" the same at every tick.
  std::sort(names.begin(), names.end());
  return names;
}

bool FileExists(const std::string& pattern) { return !SearchFiles(pattern).empty(); }

long long FileLength(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<long long>(info.st_size);
}

Completeness CheckComplete(const std::string& path, std::chrono::milliseconds settle) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return Completeness::Missing;
  switch (AskLease(path)) {
    case LeaseAnswer::NoWriter:
      return Completeness::Complete;
    case LeaseAnswer::Writer:
      return Completeness::BeingWritten;
    case LeaseAnswer::Unavailable:
      break;
  }
  // Blocks the calling thread for the whole of `settle`. A file that disappears meanwhile is
  // reported as Missing.
  std::this_thread::sleep_for(settle);
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0 || !S_ISREG(after.st_mode)) return Completeness::Missing;
  const bool unchanged = before.st_size == after.st_size &&
                         before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
  return unchanged ? Completeness::Complete : Completeness::BeingWritten;
}

std::string NextJobCount(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    negative = text[at] == '-';
    ++at;
  }
  long long value = 0;
  bool any_digit = false;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    any_digit = true;
    // Once the value has reached 10^15, further digits are skipped, which keeps the multiplication
    // and the final plus one far from overflow.
    if (value < 1'000'000'000'000'000LL) value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (!any_digit) value = 0;
  if (negative) value = -value;
  // "007 jobs" gives "8", "-5" gives "-4" and an empty text gives "1"; leading zeros and anything
  // behind the number are lost.
  return std::to_string(value + 1);
}

bool EndsWithPrg(const std::string& path) {
  if (path.size() < 3) return false;
  std::string tail = path.substr(path.size() - 3);
  // toupper is defined only for unsigned char values and EOF, so the bytes of a Greek name need
  // the cast.
  for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return tail == "PRG";
}

std::string JobSummary(std::int64_t lines, std::uint64_t commands, std::chrono::milliseconds took) {
  return std::to_string(lines) + " lines, " + std::to_string(commands) + " commands, " +
         std::to_string(took.count()) + " ms";
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool DeleteJobFile(const std::string& path, OperatorView& view,
                   const std::function<void()>& stop_printing, DeleteTimings timings,
                   const FileRemover& remover, LinkClock& clock) {
  for (;;) {
    const auto start = clock.Now();
    for (;;) {
      if (!FileExists(path)) return true;
      // The remover's answer is not used: the search decides, so a file that something else
      // removed counts as gone too.
      if (remover) remover(path);
      if (!FileExists(path)) return true;
      // Tested after an attempt, so even a window of zero tries once. With the default timings,
      // retries go on for 30 s at pauses of 100 ms.
      if (clock.Now() - start > timings.window) break;
      clock.SleepFor(timings.pause);
    }
    LogEvent("job file cannot be deleted: " + path, LogPriority::Error);
    const std::string text =
        "Αδύνατη η διαγραφή του αρχείου [" + path + "]\r\rΝα συνεχιστεί η προσπάθεια?";
    // OK goes back to the outer loop, which takes a new start time, so a full window passes before
    // the question comes again.
    if (view.ShowMessage(text, "", BoxIcon::Error, BoxButtons::OkCancel) == BoxAnswer::Ok) continue;
    if (stop_printing) {
      try {
        stop_printing();
      } catch (...) {
        // The stop command's failures are ignored here.
      }
    }
    return false;
  }
}

}  // namespace ermolux
