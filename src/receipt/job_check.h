// The check of a print file before anything of it is sent. A field whose text
// becomes part of a key-press command as it stands (an amount, a percentage,
// a quantity, a payment or department key) may hold only what such a field
// holds: digits, blanks, one sign in front, one decimal point or comma, and
// the field's own mark (the "%" at the end of a percentage). Any other
// character would reach the register as another key ("1a5b" as the keys 1, a,
// 5, b), so a job with such a field is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/edition.h"
#include "common/failure.h"
#include "settings/job_settings.h"

namespace ermolux {

// The failure number of a refused job: the classic "type mismatch", a text
// that does not read as the number it stands for.
inline constexpr int kBadJobField = 13;

// The first field of a job that may not be keyed.
struct JobFieldProblem {
  std::int64_t line = 0;   // counted from 1
  std::size_t column = 0;  // the field's first column, counted from 1
  std::string field;       // the field's name, UTF-8 Greek as the operator reads it
  std::string text;        // the field as it stands in the file (Windows-1253)

  bool operator==(const JobFieldProblem&) const = default;
};

// Checks one line of a print file (at least its first 128 columns) read
// under `settings` by `edition`; `line_number` counts from 1. Nothing for a
// sound line. Only the fields that the interpretation keys as written are
// checked, under the settings that make it do so.
std::optional<JobFieldProblem> CheckJobLine(std::string_view line, std::int64_t line_number,
                                            const JobSettings& settings, Edition edition);

// The same over a whole job's lines, in order: the first problem found.
std::optional<JobFieldProblem> CheckJobLines(const std::vector<std::string>& lines,
                                             const JobSettings& settings, Edition edition);

// The operator's message (UTF-8 Greek) for a refused job: the line, the
// column, the field and its text in «», control bytes written as \xHH.
std::string JobRefusalMessage(const JobFieldProblem& problem);

// Thrown by the translator for a refused job, so that nothing is sent: a
// Failure (kBadJobField, the operator's message) that carries the problem.
class JobRefused : public Failure {
 public:
  explicit JobRefused(JobFieldProblem problem);
  // A job refused whole for a reason that is no one field (UTF-8 Greek).
  explicit JobRefused(const std::string& message);
  const JobFieldProblem& problem() const { return problem_; }

 private:
  JobFieldProblem problem_;
};

}  // namespace ermolux
