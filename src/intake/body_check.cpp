#include "intake/body_check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "common/failure.h"
#include "common/regular_file.h"
#include "common/whole_file.h"
#include "receipt/job_check.h"
#include "receipt/print_file.h"
#include "receipt/print_format.h"
#include "receipt/record_table.h"
#include "text/code_page.h"

namespace ermolux {

bool GivesNoCommand(const std::string& job_path, const Parameters&, Edition) {
  PrintFileReader reader(job_path, DetectPrintFileFormat(job_path, EncodingFromEnvironment()));
  std::string line;
  while (reader.ReadLine(line))
    if (ClassifyRecord(line) != RecordKind::None) return false;
  return true;
}

BodyVerdict CheckBody(std::string_view body, const Parameters& settings, Edition edition) {
  // The body as a file in memory, so that the station's own reader reads it:
  // the same line ends, encoding and columns as when it is a job file.
  Descriptor file(::memfd_create("ermolux-intake-body", MFD_CLOEXEC));
  if (file.get() < 0) throw FailureFromErrno(errno, "cannot hold the body for its check");
  WriteWhole(file.get(), body, "the body for its check");
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  const PrintFileFormat format = DetectPrintFileFormat(path, EncodingFromEnvironment());

  BodyVerdict verdict;
  std::int64_t number = 0;
  std::size_t refused = 0;
  PrintFileReader reader(path, format);
  std::string line;
  while (reader.ReadLine(line)) {
    const auto problem = CheckJobLine(line, ++number, settings, edition);
    if (!problem) continue;
    if (++refused <= kMostBodyReasons) {
      verdict.reasons.push_back(BodyReason{problem->line, problem->column, problem->field,
                                           Cp1253ToUtf8(problem->text), JobRefusalMessage(*problem)});
    }
  }
  if (refused > 0) {
    verdict.error = "job-refused";
    verdict.detail = std::to_string(refused) + " field(s) of the print file may not be keyed";
    if (refused > kMostBodyReasons) verdict.detail += "; the first " + std::to_string(kMostBodyReasons) + " are given";
    return verdict;
  }
  if (GivesNoCommand(path, settings, edition)) {
    verdict.error = "no-command";
    verdict.detail = "the body holds no record of a print file: the register would be sent nothing";
  }
  return verdict;
}

}  // namespace ermolux
