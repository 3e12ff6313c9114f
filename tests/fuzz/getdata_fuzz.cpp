// libFuzzer target: any bytes as a print file, under any settings, VAT rates
// and edition, through the translator. A job may be refused with an
// ermolux::Failure (a damaged field, the text preparation); anything else, a
// crash, a sanitizer report or a hang, is a fault. Properties of every plan:
// no command carries a control byte but CR and LF; only the payments and the
// footer are silent; every command's line is one of the file's; the events
// come in order, never after the commands' end, with the progress bar's
// maximum first and one value per line; the same bytes give the same plan.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "fuzz/fuzz_support.h"
#include "receipt/job_check.h"
#include "receipt/text_prep.h"
#include "receipt/translator.h"
#include "settings/job_settings.h"
#include "settings/parameters.h"
#include "settings/vat_file.h"

namespace {

using ermolux::CommandKind;
using ermolux::Edition;
using ermolux::Parameters;
using ermolux::Plan;
using ermolux::PlanEventKind;
using ermolux::fuzz::Require;

const char* Pick(std::uint8_t bits, std::initializer_list<const char*> choices) {
  return choices.begin()[bits % choices.size()];
}

bool HasControlByte(const std::string& command) {
  for (char c : command)
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') return true;
  return false;
}

void CheckPlan(const Plan& plan) {
  std::size_t before = 0;
  std::int64_t values = 0;
  for (std::size_t i = 0; i < plan.events.size(); ++i) {
    const auto& event = plan.events[i];
    Require(event.before >= before, "events come in order");
    Require(event.before <= plan.commands.size(), "no event after the commands' end");
    Require((event.kind == PlanEventKind::kProgressMaximum) == (i == 0 && plan.lines > 0),
            "the progress maximum comes first, and only for a file with lines");
    if (event.kind == PlanEventKind::kProgressValue)
      Require(event.line == ++values, "one progress value per line");
    before = event.before;
  }
  Require(values == plan.lines, "one progress value per line");
  for (const auto& command : plan.commands) {
    Require(!HasControlByte(command.bytes), "no command carries a control byte but CR and LF");
    Require(!command.silent || command.kind == CommandKind::kPayment ||
                command.kind == CommandKind::kFooter,
            "only the closing payment and the footer are silent");
    Require(command.line >= 0 && command.line <= plan.lines,
            "every command comes from a line of the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first three bytes choose the settings, the encoding and the edition,
  // the next 40 (when the third byte's top bit is set) are the VAT rates as
  // vats.dat holds them, the rest is the print file.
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
  const auto encoding = static_cast<ermolux::PrintEncoding>(((b >> 6) & 3) % 3);
  Edition edition = c % 3 == 0 ? Edition::General : c % 3 == 1 ? Edition::Vanta : Edition::Vanta1;

  ermolux::VatRates rates{};
  if ((c & 0x80) && size >= 40) {
    rates = ermolux::VatRatesFromBytes(std::string(reinterpret_cast<const char*>(data), 40));
    data += 40;
    size -= 40;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ermolux::JobSettings typed = ermolux::JobSettingsFrom(settings);

  ermolux::TextPreparer prep;
  try {
    const Plan plan = ermolux::Translate(bytes, typed, rates, edition, prep, encoding);
    CheckPlan(plan);
    const Plan again = ermolux::Translate(bytes, typed, rates, edition, prep, encoding);
    Require(again.commands == plan.commands && again.events == plan.events && again.lines == plan.lines,
            "the same bytes give the same plan");
  } catch (const ermolux::JobRefused&) {
  } catch (const ermolux::Failure&) {
  }
  return 0;
}
