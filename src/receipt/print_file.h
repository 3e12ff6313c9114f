// Streaming reader of a print file: one record per line, a line ending at a
// carriage return or at a carriage return followed by a line feed (a line
// feed alone belongs to the line); in a file without any carriage return a
// line feed ends the line. A UTF-8 file's lines are turned into Windows-1253
// before anything reads their columns. Only the leading columns of a line are
// kept, so memory stays the same however long a line or the file is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "receipt/print_format.h"

namespace ermolux {

class PrintFileReader {
 public:
  // Columns kept of every line; no record reads past column 95.
  static constexpr std::size_t kKeptColumns = 128;

  // Opens the file; throws ermolux::Failure when it cannot be opened.
  explicit PrintFileReader(const std::string& path, PrintFileFormat format = {},
                           std::size_t buffer_size = 64 * 1024);
  ~PrintFileReader();
  PrintFileReader(const PrintFileReader&) = delete;
  PrintFileReader& operator=(const PrintFileReader&) = delete;

  // True when no byte is left to read; throws ermolux::Failure on a reading failure.
  bool AtEnd();

  // Reads the next line into `line` (its first kKeptColumns bytes, without the
  // line end). Returns false at the end of the file. Throws ermolux::Failure
  // on a reading failure.
  bool ReadLine(std::string& line);

  // Characters of a UTF-8 file that Windows-1253 lacks (each read as "?"),
  // counted over the lines read so far.
  std::size_t Unconvertible() const { return unconvertible_; }

 private:
  bool Fill();  // false at the end of the file

  std::string path_;
  PrintFileFormat format_;
  std::size_t unconvertible_ = 0;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace ermolux
