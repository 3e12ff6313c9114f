// libFuzzer target: any bytes as param.ini, through every reader (start-up,
// polling, dialog, register programming) and the start-up check. Properties:
// every value is at most its key's width (a port named by its path or address
// excepted), and a file the dialog writes back from what it read reads back
// the same for the keys it writes as read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "settings/param_file.h"
#include "settings/settings_check.h"

using ermolux::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (auto caller :
       {ermolux::ParamReader::StartUp, ermolux::ParamReader::Polling, ermolux::ParamReader::Dialog}) {
    const ermolux::ParamReadResult read = ermolux::ParseParameters(caller, bytes);
    const ermolux::Parameters& p = read.params;
    // A port named by a device path or a network address is the rest of its
    // line; a "comN" name keeps its four columns.
    const bool named_device = p.Port.starts_with("/") || p.Port.starts_with("tcp:");
    Require((named_device || p.Port.size() <= 4) && p.Baud.size() <= 5 && p.file.size() <= 30 &&
                p.ecrt.size() <= 5 && p.multi.size() <= 4 && p.CODEPR.size() <= 6 &&
                p.curr.size() <= 1 && p.location.size() <= 99,
            "every value is at most its key's width");
    (void)ermolux::StartUpSettingsProblem(p, "param.ini");
    if (caller == ermolux::ParamReader::Dialog) {
      // The dialog's save of what it read: the file and folder come back as written.
      const std::string written =
          ermolux::ComposeParameters(p, read.auto_start, "VoravPos", "X", "01-02-2026");
      const ermolux::ParamReadResult again = ermolux::ParseParameters(caller, written);
      Require(again.auto_start == read.auto_start, "auto-start survives a save");
      if (p.file.find_first_of("\r") == std::string::npos)
        Require(again.params.file == p.file, "the job file survives a save");
    }
  }
  const ermolux::ProgrammingSettings programming = ermolux::ParseProgrammingParameters(bytes);
  Require(programming.file.size() <= 12 && programming.location.size() <= 255,
          "the programming reader's values are at most their widths");
  return 0;
}
