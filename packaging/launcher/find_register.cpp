/*
 * Turns the search arguments into a request, probes serial ports for it and reports which of them
 * answered. ParseFindRegister fills a FindRegisterRequest, FindRegister passes its ports to
 * FindRegisters with a callback that prints each probe, and the returned probes then decide the
 * exit status. A port is written to param.ini, through SaveRegisterPort, only with --save and
 * exactly one answer. Answering ports go to `out` and everything else to `err`, so the output can
 * be piped into another command.
 */
#include "packaging/launcher/find_register.h"

#include <cstdio>
#include <exception>

#include "link/serial_port.h"
#include "common/text_fields.h"
#include "settings/param_file.h"

namespace ermolux::launch {

namespace fs = std::filesystem;

std::optional<FindRegisterRequest> ParseFindRegister(const std::vector<std::string>& arguments,
                                                     std::string& problem) {
  FindRegisterRequest request;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Moves i onto the value, so that the loop's own ++i then steps past it. Whatever comes next
    // is taken, even another option: "--baud --save" ends with "--save" refused as a baud rate.
    auto value = [&]() -> const std::string* {
      if (i + 1 < arguments.size()) return &arguments[++i];
      problem = argument + " wants a value";
      return nullptr;
    };
    if (argument == "--save") {
      request.save = true;
    } else if (argument == "--baud") {
      const std::string* baud = value();
      if (baud == nullptr) return std::nullopt;
      // FindRegister dereferences the speed of this text without testing it, so a request must not
      // leave here with a text that has none.
      if (!SpeedFromBaudText(*baud)) {
        problem = "\"" + *baud + "\" is not a baud rate";
        return std::nullopt;
      }
      request.baud = *baud;
    } else if (argument == "--program") {
      const std::string* program = value();
      if (program == nullptr) return std::nullopt;
      if (!IsKnownProgram(*program)) {
        problem = "\"" + *program + "\" is not ermolux, ermolux4vanta or ermolux4vanta1";
        return std::nullopt;
      }
      request.program = *program;
    } else if (argument.starts_with("-")) {
      problem = "unknown option " + argument;
      return std::nullopt;
    } else {
      request.ports.push_back(argument);
    }
  }
  return request;
}

// The folder is prepared first so that there is a param.ini to set the port in; one written at
// this point has the automatic start off.
void SaveRegisterPort(const fs::path& folder, const std::string& port) {
  PrepareWorkingFolder(folder, false);
  WritePortSetting(port, (folder / kParamFileName).string());
}

int FindRegister(const FindRegisterRequest& request, const Environment& environment, std::ostream& out,
                 std::ostream& err, std::chrono::milliseconds answer_wait, const DeviceRoots& roots) {
  DiscoveryOptions options;
  options.speed = *SpeedFromBaudText(request.baud);
  options.answer_wait = answer_wait;
  options.roots = roots;
  std::size_t tried = 0;
  const std::vector<Probe> probes = FindRegisters(request.ports, options, [&](const Probe& probe) {
    ++tried;
    if (probe.result == ProbeResult::kRegister) {
      char time[32];
      // A count of 12345 is divided by 1000 and printed as "12.3 ms".
      std::snprintf(time, sizeof time, "%.1f ms", static_cast<double>(probe.answer_time.count()) / 1000.0);
      out << probe.port << " " << time << std::endl;
    }
    err << "ermolux-launch: " << probe.port << ": " << DescribeProbe(probe, answer_wait) << std::endl;
  });
  if (tried == 0) {
    err << "ermolux-launch: no serial device found" << std::endl;
    return 1;
  }
  const std::vector<std::string> found = RegistersFound(probes);
  if (found.empty()) {
    err << "ermolux-launch: no register answered at " << request.baud << " baud" << std::endl;
    return 1;
  }
  // Without --save several answers count as success too; their number matters only when one has to
  // be chosen.
  if (!request.save) return 0;
  if (found.size() > 1) {
    err << "ermolux-launch: " << found.size()
        << " registers answered; nothing saved (name the one to save: --find-register PORT --save)" << std::endl;
    return 1;
  }
  // Declared outside the try so that the handler can name it. It is still empty when WorkingFolder
  // throws, and the message then shows the bare file name.
  fs::path folder;
  try {
    folder = WorkingFolder(request.program, environment);
    SaveRegisterPort(folder, found.front());
  } catch (const std::exception& failure) {
    err << "ermolux-launch: cannot save the port in " << (folder / kParamFileName).string() << ": "
        << failure.what() << std::endl;
    return 1;
  }
  err << "ermolux-launch: port " << found.front() << " saved in " << (folder / kParamFileName).string()
      << std::endl;
  // Only the port is saved: a baud rate in the file other than the one the
  // register answered at is for the installer to change.
  try {
    // Both texts are trimmed, so padding alone brings no note. A failure to read the file here is
    // ignored because the port is already saved, and the status stays 0.
    const std::string baud =
        Trim(ReadParameters(ParamReader::Polling, (folder / kParamFileName).string()).params.Baud);
    if (baud != Trim(request.baud))
      err << "ermolux-launch: note: param.ini's baud rate is " << baud << "; the register answered at "
          << request.baud << " (set it in the parameters dialog)" << std::endl;
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace ermolux::launch
