// libFuzzer target: the register programming. The input is param.ini, a form
// feed, then STD.PRG. The programming reader takes the job file and folder
// from param.ini; STD.PRG is then translated as the polling loop translates
// every job, under the settings that the polling reader takes from the same
// param.ini. Properties as for any job: a refused job has no plan, and every
// planned command comes from a line of the file or the footer block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/failure.h"
#include "fuzz/fuzz_support.h"
#include "receipt/job_check.h"
#include "receipt/text_prep.h"
#include "receipt/translator.h"
#include "settings/job_settings.h"
#include "settings/param_file.h"

using ermolux::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\f');
  const std::string param = input.substr(0, split);
  const std::string program = split == std::string::npos ? std::string() : input.substr(split + 1);

  const ermolux::ProgrammingSettings target = ermolux::ParseProgrammingParameters(param);
  Require(target.file.find_first_of(" ") != 0, "the job file is trimmed");
  const ermolux::JobSettings settings =
      ermolux::JobSettingsFrom(ermolux::ParseParameters(ermolux::ParamReader::Polling, param).params);

  ermolux::TextPreparer prep;
  const ermolux::VatRates rates{};
  try {
    const ermolux::Plan plan =
        ermolux::Translate(program, settings, rates, ermolux::Edition::General, prep);
    for (const ermolux::PlannedCommand& command : plan.commands)
      Require(command.line >= 0 && command.line <= plan.lines,
              "every command comes from a line of the file");
  } catch (const ermolux::JobRefused&) {
  } catch (const ermolux::Failure&) {
  }
  return 0;
}
