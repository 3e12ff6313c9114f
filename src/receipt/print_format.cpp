#include "receipt/print_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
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
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte == '\r') saw_cr_ = true;
    if (!valid_utf8_) continue;
    if (pending_ > 0) {
      bool ok = (byte & 0xC0) == 0x80;
      if (ok && first_continuation_) {
        // The second byte after E0, ED, F0 and F4 is narrower than 80..BF:
        // no overlong forms, no surrogates, nothing beyond U+10FFFF.
        if (lead_ == 0xE0) ok = byte >= 0xA0;
        if (lead_ == 0xED) ok = byte <= 0x9F;
        if (lead_ == 0xF0) ok = byte >= 0x90;
        if (lead_ == 0xF4) ok = byte <= 0x8F;
      }
      first_continuation_ = false;
      if (!ok) {
        valid_utf8_ = false;
        continue;
      }
      code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
      if (--pending_ == 0 && code_point_ >= 0x0386 && code_point_ <= 0x03CE) saw_greek_ = true;
      continue;
    }
    if (byte < 0x80) continue;
    lead_ = byte;
    first_continuation_ = true;
    if (byte >= 0xC2 && byte <= 0xDF) {
      pending_ = 1;
      code_point_ = byte & 0x1Fu;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      pending_ = 2;
      code_point_ = byte & 0x0Fu;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      pending_ = 3;
      code_point_ = byte & 0x07u;
    } else {
      valid_utf8_ = false;
    }
  }
}

PrintFileFormat PrintFormatScanner::Result(PrintEncoding choice) const {
  PrintFileFormat format;
  format.lf_line_ends = !saw_cr_;
  switch (choice) {
    case PrintEncoding::Cp1253: format.utf8 = false; break;
    case PrintEncoding::Utf8: format.utf8 = true; break;
    case PrintEncoding::Auto: format.utf8 = valid_utf8_ && pending_ == 0 && saw_greek_; break;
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
