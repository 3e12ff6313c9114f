// libFuzzer target: any bytes as a print file, under any settings and
// edition, through the interpreter with a recording link. A job may end with
// an ermolux::Failure (that is how failures reach the caller); anything else,
// a crash, a sanitizer report or a hang, is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/failure.h"
#include "receipt/interpreter.h"
#include "receipt/text_prep.h"
#include "settings/parameters.h"
#include "support/recording_link.h"
#include "support/recording_view.h"

namespace {

using ermolux::Edition;
using ermolux::Parameters;

// One folder for the whole run, holding vats.dat and the job file.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ermolux-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void WriteFile(const std::filesystem::path& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

const char* Pick(std::uint8_t bits, std::initializer_list<const char*> choices) {
  return choices.begin()[bits % choices.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first three bytes choose the settings and the edition, the next 40
  // (when present) are vats.dat, the rest is the print file.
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

  const std::filesystem::path vats = Folder() / "vats.dat";
  if ((c & 0x80) && size >= 40) {
    WriteFile(vats, reinterpret_cast<const char*>(data), 40);
    data += 40;
    size -= 40;
  } else {
    std::error_code ignored;
    std::filesystem::remove(vats, ignored);
  }
  const std::filesystem::path job = Folder() / "print.1";
  WriteFile(job, reinterpret_cast<const char*>(data), size);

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
  } catch (const ermolux::Failure&) {
  }
  return 0;
}
