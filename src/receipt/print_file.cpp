#include "receipt/print_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/failure.h"

namespace ermolux {

namespace {
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
}  // namespace

PrintFileReader::PrintFileReader(const std::string& path, std::size_t buffer_size)
    : path_(path), buffer_(buffer_size == 0 ? 1 : buffer_size) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw FailureFromErrno(errno, "Cannot open the print file " + path);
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
  for (;;) {
    if (!Fill()) return true;  // the last line has no line end
    const char* data = buffer_.data();
    std::size_t pos = begin_;
    while (pos < end_ && data[pos] != kCarriageReturn) ++pos;
    if (line.size() < kKeptColumns) {
      std::size_t take = std::min(pos - begin_, kKeptColumns - line.size());
      line.append(data + begin_, take);
    }
    if (pos == end_) {
      begin_ = end_;
      continue;
    }
    begin_ = pos + 1;  // past the carriage return
    if (Fill() && buffer_[begin_] == kLineFeed) ++begin_;
    return true;
  }
}

}  // namespace ermolux
