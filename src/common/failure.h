// Failures that carry a number and a description, as the operator sees them
// in the message that ends a job or the program. The numbers follow the
// classic run-time error numbers (53 file not found, 70 permission denied, ...).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ermolux {

class Failure : public std::runtime_error {
 public:
  Failure(int number, const std::string& description)
      : std::runtime_error(description), number_(number) {}

  int number() const { return number_; }
  std::string description() const { return what(); }

 private:
  int number_;
};

// Classic numbers used across the system.
namespace failure_number {
inline constexpr int kInvalidCall = 5;     // a call with an argument it cannot take
inline constexpr int kInternalError = 51;  // a failure that has no number of its own
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace failure_number

// "Λάθος : ", the number, a carriage return and `text` (UTF-8): the error box
// of a failure or of a register's error answer.
std::string ErrorBoxText(int number, std::string_view text);

// The error box of `failure`: the message that ends a job or the program.
std::string FailureBoxText(const Failure& failure);

// The number, a blank and the description: a failure in a log line.
std::string FailureLogText(const Failure& failure);

// Maps an errno value to its classic number; the one place that does so.
int FailureNumberFromErrno(int err);

// A Failure for an errno value, its description naming what was being done.
Failure FailureFromErrno(int err, const std::string& what);

}  // namespace ermolux
