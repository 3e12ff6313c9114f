// libFuzzer target: any bytes as the unattended job's command line.
// Properties: the six fields are never empty ("e" stands for a missing one),
// and a usable command line always selects single-job mode with the option
// flags "true" or "fals".
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "station/command_line.h"

using ermolux::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string p1 = "x", p2 = "x", p3 = "x", p4 = "x", p5 = "x", p6 = "x";
  ermolux::readcoman(line, p1, p2, p3, p4, p5, p6);
  for (const std::string* field : {&p1, &p2, &p3, &p4, &p5, &p6})
    Require(!field->empty(), "no field is empty");
  if (const auto settings = ermolux::AcceptCommandLine(line)) {
    Require(settings->multi == "fals", "single-job mode");
    for (const std::string* flag :
         {&settings->descpr, &settings->comment, &settings->keyboff, &settings->ddep, &settings->qua})
      Require(*flag == "true" || *flag == "fals", "option flags are true or fals");
    Require(settings->curr.size() == 1, "one payment-mode character");
  }
  (void)ermolux::EndsWithBacktick(line);
  return 0;
}
