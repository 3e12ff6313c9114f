// The installer's trace of every exchange with the register, switched on by
// ERMOLUX_TRACE=FILE: one line a direction, appended to FILE, with a
// millisecond timestamp, the bytes (printable ones as they are, the others as
// \xHH), the time an answer took, and beside a text the Greek letters decoded
// back from the register's codes. Off by default; when off nothing is built.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace ermolux {

// Bytes as the trace shows them: 32..126 as they are, every other byte and
// the backslash as \xHH.
std::string TraceBytes(std::string_view bytes);

// A register text with its character codes turned back into Greek letters
// (UTF-8); bytes that are no register code of a Greek letter stay as the
// Windows-1253 characters they are.
std::string RegisterTextToGreek(std::string_view bytes);

class ExchangeTrace {
 public:
  // Appends to `path`, creating it when missing; throws nothing: a trace that
  // cannot be opened is logged once and stays silent.
  explicit ExchangeTrace(const std::string& path);
  ~ExchangeTrace();
  ExchangeTrace(const ExchangeTrace&) = delete;
  ExchangeTrace& operator=(const ExchangeTrace&) = delete;

  // The trace that ERMOLUX_TRACE names, or none when it is unset or empty.
  static std::unique_ptr<ExchangeTrace> FromEnvironment();

  // What was written to the register (the command with its carriage return).
  void Sent(std::string_view bytes);
  // What one read brought, and how long it took from the command's write.
  void Received(std::string_view bytes, std::chrono::microseconds took);
  // A line of its own: the port opened or closed, a wait that came to nothing.
  void Note(std::string_view text);

 private:
  void Append(const std::string& line);
  int fd_ = -1;
};

}  // namespace ermolux
