// libFuzzer target: the register programming. The input is param.ini, a form
// feed, then STD.PRG. The programming reader takes the job file and folder
// from param.ini; STD.PRG is then sent as the polling loop sends every job,
// under the settings that the polling reader takes from the same param.ini.
// Properties as for any job: a refused job sends nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/failure.h"
#include "fuzz/fuzz_support.h"
#include "receipt/interpreter.h"
#include "receipt/job_check.h"
#include "receipt/text_prep.h"
#include "settings/param_file.h"
#include "support/recording_link.h"
#include "support/recording_view.h"

using ermolux::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\f');
  const std::string param = input.substr(0, split);
  const std::string program = split == std::string::npos ? std::string() : input.substr(split + 1);

  const ermolux::ProgrammingSettings target = ermolux::ParseProgrammingParameters(param);
  Require(target.file.find_first_of(" ") != 0, "the job file is trimmed");
  const ermolux::Parameters settings =
      ermolux::ParseParameters(ermolux::ParamReader::Polling, param).params;

  const auto job = ermolux::fuzz::Folder() / "STD.PRG";
  ermolux::fuzz::WriteFile(job, program);
  ermolux::testing::RecordingLink link;
  ermolux::testing::RecordingView view;
  ermolux::TextPreparer prep;
  std::string LastAnswer;
  std::int16_t FooterPending = 0;
  ermolux::Interpreter interpreter(link, view, prep, ermolux::Edition::General, LastAnswer,
                                   FooterPending, {}, (ermolux::fuzz::Folder() / "none.dat").string());
  try {
    interpreter.getdata(job.string(), settings);
  } catch (const ermolux::JobRefused&) {
    Require(link.sent.empty(), "a refused job sent nothing");
  } catch (const ermolux::Failure&) {
  }
  return 0;
}
