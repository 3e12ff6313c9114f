// The lines of a print file held in memory: one record per line, a line
// ending at a carriage return or at a carriage return followed by a line feed
// (a line feed alone belongs to the line); in a file without any carriage
// return a line feed ends the line. A UTF-8 file's lines are turned into
// Windows-1253 before anything reads their columns. Only the leading columns
// of a line are given, and nothing of a line is kept once the next is read,
// so memory stays the same however long a line or the file is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "receipt/print_format.h"

namespace ermolux {

class PrintFileReader {
 public:
  // Columns kept of every line; no record reads past column 95.
  static constexpr std::size_t kKeptColumns = 128;

  // `bytes` must outlive the reader.
  explicit PrintFileReader(std::string_view bytes, PrintFileFormat format = {});

  // True when no byte is left to read.
  bool AtEnd() const { return next_ >= bytes_.size(); }

  // The next line (its first kKeptColumns bytes, Windows-1253, without the
  // line end), valid until the next call. False at the end of the file.
  bool ReadLine(std::string_view& line);

  // Characters of a UTF-8 file that Windows-1253 lacks (each read as "?"),
  // counted over the lines read so far.
  std::size_t Unconvertible() const { return unconvertible_; }

 private:
  std::string_view bytes_;
  PrintFileFormat format_;
  std::size_t next_ = 0;
  std::size_t unconvertible_ = 0;
  std::string converted_;  // a UTF-8 line in Windows-1253
};

}  // namespace ermolux
