#include "receipt/print_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/failure.h"
#include "common/regular_file.h"
#include "text/code_page.h"

namespace ermolux {

namespace {
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
}  // namespace

PrintFileReader::PrintFileReader(const std::string& path, PrintFileFormat format,
                                 std::size_t buffer_size)
    : path_(path), format_(format), buffer_(buffer_size == 0 ? 1 : buffer_size) {
  // Never blocks on a FIFO or a terminal; only an ordinary file is read.
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw FailureFromErrno(errno, "Cannot open the print file " + path);
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw NotAnOrdinaryFile(path, info.st_mode);
  }
}

PrintFileReader::~PrintFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool PrintFileReader::Fill() {
  if (begin_ < end_) return true;
  if (eof_) return false;
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FailureFromErrno(errno, "Cannot read the print file " + path_);
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    if (got == 0) eof_ = true;
    return got > 0;
  }
}

bool PrintFileReader::AtEnd() { return !Fill(); }

bool PrintFileReader::ReadLine(std::string& line) {
  line.clear();
  if (!Fill()) return false;
  const char line_end = format_.lf_line_ends ? kLineFeed : kCarriageReturn;
  // A UTF-8 character takes up to four bytes; enough are kept for the
  // columns once the line is turned into Windows-1253.
  const std::size_t kept = format_.utf8 ? 4 * kKeptColumns : kKeptColumns;
  bool ended = false;
  while (!ended) {
    if (!Fill()) break;  // the last line has no line end
    const char* data = buffer_.data();
    std::size_t pos = begin_;
    while (pos < end_ && data[pos] != line_end) ++pos;
    if (line.size() < kept) line.append(data + begin_, std::min(pos - begin_, kept - line.size()));
    if (pos == end_) {
      begin_ = end_;
      continue;
    }
    begin_ = pos + 1;  // past the line end
    if (!format_.lf_line_ends && Fill() && buffer_[begin_] == kLineFeed) ++begin_;
    ended = true;
  }
  if (format_.utf8) {
    if (line.size() >= kept) {  // cut: drop a character split at the cut
      std::size_t start = line.size();
      while (start > 0 && (static_cast<unsigned char>(line[start - 1]) & 0xC0) == 0x80) --start;
      if (start > 0) line.resize(start - 1 + (static_cast<unsigned char>(line[start - 1]) < 0x80));
    }
    line = Utf8ToCp1253(line, &unconvertible_);
    if (line.size() > kKeptColumns) line.resize(kKeptColumns);
  }
  return true;
}

}  // namespace ermolux
