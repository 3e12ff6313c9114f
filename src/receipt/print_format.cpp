/*
 * Settles a print file's line ends and encoding: the scanner gathers evidence from the bytes in
 * one or more pieces, and `Result` then weighs it against a forced or automatic encoding choice.
 */
#include "receipt/print_format.h"

#include <cstdlib>
#include <cstring>

#include "common/text_fields.h"

namespace ermolux {

PrintEncoding EncodingFromEnvironment() {
  const char* value = std::getenv("ERMOLUX_ENCODING");
  if (value == nullptr) return PrintEncoding::Auto;
  const std::string text = AsciiLower(value);
  if (text == "cp1253" || text == "windows-1253") return PrintEncoding::Cp1253;
  if (text == "utf-8" || text == "utf8") return PrintEncoding::Utf8;
  return PrintEncoding::Auto;
}

void PrintFormatScanner::Feed(const char* data, std::size_t size) {
  // Once a CR is seen this search stops for good; the UTF-8 scan still needs the bytes of later
  // pieces.
  if (!saw_cr_ && std::memchr(data, '\r', size) != nullptr) saw_cr_ = true;
  utf8_.Feed(data, size);
}

PrintFileFormat PrintFormatScanner::Result(PrintEncoding choice) const {
  PrintFileFormat format;
  // A forced encoding does not affect this; with no bytes at all it is true.
  format.lf_line_ends = !saw_cr_;
  switch (choice) {
    case PrintEncoding::Cp1253:
      format.utf8 = false;
      break;
    case PrintEncoding::Utf8:
      format.utf8 = true;
      break;
    case PrintEncoding::Auto:
      format.utf8 = utf8_.IsUtf8WithGreek();
      break;
  }
  return format;
}

PrintFileFormat DetectPrintFileFormat(std::string_view bytes, PrintEncoding choice) {
  PrintFormatScanner scanner;
  scanner.Feed(bytes.data(), bytes.size());
  return scanner.Result(choice);
}

}  // namespace ermolux
