// How a print file is written: its line ends and its encoding. Host
// applications on Windows write CR LF and Windows-1253; on Linux they are as
// likely to write LF and UTF-8. A file without any CR has LF line ends; a file
// that is valid UTF-8 throughout and holds at least one Greek letter encoded
// in UTF-8 is UTF-8, and is turned into Windows-1253 line by line before its
// columns are cut. ERMOLUX_ENCODING (auto, cp1253, utf-8) forces the encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/code_page.h"

namespace ermolux {

enum class PrintEncoding { Auto, Cp1253, Utf8 };

// ERMOLUX_ENCODING: "cp1253" or "utf-8" (any letter case, "utf8" too) force
// that encoding; anything else, or nothing, is Auto.
PrintEncoding EncodingFromEnvironment();

struct PrintFileFormat {
  bool lf_line_ends = false;  // no CR anywhere: LF ends a line
  bool utf8 = false;          // lines are UTF-8, converted to Windows-1253
  bool operator==(const PrintFileFormat&) const = default;
};

// Reads bytes in pieces of any size and tells the format of what it saw.
class PrintFormatScanner {
 public:
  void Feed(const char* data, std::size_t size);
  PrintFileFormat Result(PrintEncoding choice) const;

 private:
  bool saw_cr_ = false;
  Utf8Scanner utf8_;
};

// The format of a print file's bytes.
PrintFileFormat DetectPrintFileFormat(std::string_view bytes, PrintEncoding choice);

}  // namespace ermolux
