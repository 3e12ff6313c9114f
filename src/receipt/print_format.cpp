#include "receipt/print_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ermolux {

PrintEncoding EncodingFromEnvironment() {
  const char* value = std::getenv("ERMOLUX_ENCODING");
  if (value == nullptr) return PrintEncoding::Auto;
  std::string text(value);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (text == "cp1253" || text == "windows-1253") return PrintEncoding::Cp1253;
  if (text == "utf-8" || text == "utf8") return PrintEncoding::Utf8;
  return PrintEncoding::Auto;
}

void PrintFormatScanner::Feed(const char* data, std::size_t size) {
  if (!saw_cr_ && std::memchr(data, '\r', size) != nullptr) saw_cr_ = true;
  utf8_.Feed(data, size);
}

PrintFileFormat PrintFormatScanner::Result(PrintEncoding choice) const {
  PrintFileFormat format;
  format.lf_line_ends = !saw_cr_;
  switch (choice) {
    case PrintEncoding::Cp1253: format.utf8 = false; break;
    case PrintEncoding::Utf8: format.utf8 = true; break;
    case PrintEncoding::Auto: format.utf8 = utf8_.IsUtf8WithGreek(); break;
  }
  return format;
}

PrintFileFormat DetectPrintFileFormat(const std::string& path, PrintEncoding choice) {
  PrintFormatScanner scanner;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {  // only regular files are read through
    ::close(fd);
    return {};
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    scanner.Feed(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return scanner.Result(choice);
}

}  // namespace ermolux
