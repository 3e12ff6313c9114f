// libFuzzer target: any bytes as a print file, under any settings and
// edition, through the interpreter with a recording link. A job may end with
// an ermolux::Failure (that is how failures reach the caller); anything else,
// a crash, a sanitizer report or a hang, is a fault. Properties: a refused
// job sends nothing, and no command carries a control byte but CR and LF.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/failure.h"
#include "fuzz/fuzz_support.h"
#include "receipt/interpreter.h"
#include "receipt/job_check.h"
#include "receipt/text_prep.h"
#include "settings/parameters.h"
#include "support/recording_link.h"
#include "support/recording_view.h"

namespace {

using ermolux::Edition;
using ermolux::Parameters;
using ermolux::fuzz::Require;

const char* Pick(std::uint8_t bits, std::initializer_list<const char*> choices) {
  return choices.begin()[bits % choices.size()];
}

bool HasControlByte(const std::string& command) {
  for (char c : command)
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first three bytes choose the settings and the edition, the next 40
  // (when the third byte's top bit is set) are vats.dat, the rest is the print file.
  std::uint8_t a = size > 0 ? data[0] : 0;
  std::uint8_t b = size > 1 ? data[1] : 0;
  std::uint8_t c = size > 2 ? data[2] : 0;
  std::size_t skip = size < 3 ? size : 3;
  data += skip;
  size -= skip;

  Parameters settings;
  settings.ecrt = Pick(a & 3, {"vorav", "pos21", "TECFP", "vora"});
  settings.descpr = Pick((a >> 2) & 3, {"true", "fals", "TRUE"});
  settings.CODEPR = Pick((a >> 4) & 3, {"true N", "true A", "fals", "true"});
  settings.comment = Pick((a >> 6) & 3, {"true", "TRUE", "fals"});
  settings.curr = Pick(b & 7, {"0", "1", "2", "3", "4", ""});
  settings.keyboff = Pick((b >> 3) & 1, {"true", "fals"});
  settings.ddep = Pick((b >> 4) & 1, {"true", "fals"});
  settings.qua = Pick((b >> 5) & 1, {"true", "fals"});
  Edition edition = c % 3 == 0 ? Edition::General : c % 3 == 1 ? Edition::Vanta : Edition::Vanta1;

  const auto vats = ermolux::fuzz::Folder() / "vats.dat";
  if ((c & 0x80) && size >= 40) {
    ermolux::fuzz::WriteFile(vats, std::string(reinterpret_cast<const char*>(data), 40));
    data += 40;
    size -= 40;
  } else {
    std::error_code ignored;
    std::filesystem::remove(vats, ignored);
  }
  const auto job = ermolux::fuzz::Folder() / "print.1";
  ermolux::fuzz::WriteFile(job, std::string(reinterpret_cast<const char*>(data), size));

  ermolux::testing::RecordingLink link;
  ermolux::testing::RecordingView view;
  ermolux::TextPreparer prep;
  std::string LastAnswer;
  std::int16_t FooterPending = static_cast<std::int16_t>((c & 0x40) ? -1 : 0);
  ermolux::Interpreter interpreter(link, view, prep, edition, LastAnswer, FooterPending,
                                   [&] { link.SendCommand("KX021T1", LastAnswer, 0); },
                                   vats.string());
  try {
    interpreter.getdata(job.string(), settings);
  } catch (const ermolux::JobRefused&) {
    Require(link.sent.empty(), "a refused job sent nothing");
  } catch (const ermolux::Failure&) {
  }
  for (const auto& sent : link.sent)
    Require(!HasControlByte(sent.command), "no command carries a control byte but CR and LF");
  return 0;
}
