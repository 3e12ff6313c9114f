/*
 * Judges a posted body in two passes over the same text. The first checks it line by line and
 * collects the refused fields; only when there are none does the second translate the whole body
 * to see whether a command comes out.
 */
#include "intake/body_check.h"

#include "common/failure.h"
#include "receipt/job_check.h"
#include "receipt/print_file.h"
#include "receipt/print_format.h"
#include "receipt/text_prep.h"
#include "receipt/translator.h"
#include "settings/job_settings.h"
#include "settings/vat_file.h"
#include "text/code_page.h"

namespace ermolux {

// Does the full translation and keeps only whether its command list is empty; the plan itself is
// dropped.
bool GivesNoCommand(std::string_view body, const Parameters& settings, Edition edition) {
  VatRates rates{};
  ReadVatRates(rates);
  TextPreparer prep;
  try {
    return Translate(body, JobSettingsFrom(settings), rates, edition, prep, EncodingFromEnvironment())
        .commands.empty();
  } catch (const Failure&) {
    return false;  // refused for a reason of its own, which the station tells
  }
}

BodyVerdict CheckBody(std::string_view body, const Parameters& settings, Edition edition) {
  // The body read as the station reads a job file: the same line ends,
  // encoding and columns.
  const JobSettings typed = JobSettingsFrom(settings);
  BodyVerdict verdict;
  std::int64_t number = 0;
  std::size_t refused = 0;
  PrintFileReader reader(body, DetectPrintFileFormat(body, EncodingFromEnvironment()));
  std::string_view line;
  while (reader.ReadLine(line)) {
    // The number goes up for every line read, also for those without a problem, so reasons carry
    // the line's place in the body.
    const auto problem = CheckJobLine(line, ++number, typed, edition);
    if (!problem) continue;
    // Counting goes on past the limit: with 25 refusals, 20 reasons are kept and the detail says
    // 25.
    if (++refused <= kMostBodyReasons) {
      verdict.reasons.push_back(BodyReason{problem->line, problem->column, problem->field,
                                           Cp1253ToUtf8(problem->text), JobRefusalMessage(*problem)});
    }
  }
  if (refused > 0) {
    verdict.error = "job-refused";
    verdict.detail = std::to_string(refused) + " field(s) of the print file may not be keyed";
    if (refused > kMostBodyReasons)
      verdict.detail += "; the first " + std::to_string(kMostBodyReasons) + " are given";
    return verdict;
  }
  if (GivesNoCommand(body, settings, edition)) {
    verdict.error = "no-command";
    verdict.detail = "the print file gives the register no command: nothing would be printed";
  }
  return verdict;
}

}  // namespace ermolux
