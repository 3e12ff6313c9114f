// libFuzzer target: any bytes as vats.dat (read by every reader of the file,
// including the short-file report), then the rates as the translator and the
// dialog write them, and the bytes as a rate box's text and a sale line's rate
// field. Properties: a rate written with two decimals is a plain number with
// exactly two decimals, whatever the double (NaN, infinity, 1e308, subnormal).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "receipt/vat_category.h"
#include "settings/settings_check.h"
#include "settings/vat_file.h"

using ermolux::fuzz::Require;

namespace {

bool PlainTwoDecimals(const std::string& text) {
  const std::size_t point = text.find('.');
  if (point == std::string::npos || text.size() - point != 3) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == point || (i == 0 && c == '-')) continue;
    if (c < '0' || c > '9') return false;
  }
  return point > (text[0] == '-' ? 1u : 0u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = (ermolux::fuzz::Folder() / "vats.dat").string();
  ermolux::fuzz::WriteFile(path, bytes);

  ermolux::VatRates rates{};
  Require(ermolux::ReadVatRates(rates, path) == 0, "a readable file reads");
  for (std::int16_t index = -1; index <= ermolux::kVatCategories; ++index) {
    const double rate = ermolux::VatRate(index, path);
    Require(PlainTwoDecimals(ermolux::RateWithTwoDecimals(rate)), "two decimals for every rate");
  }
  (void)ermolux::ShowVatRates(path);
  (void)ermolux::ReportShortVatFile(path);

  // The bytes as typed text: a rate box and a sale line's rate field.
  double value = 0;
  if (ermolux::ParseVatRate(bytes, value)) (void)ermolux::FormatVatRate(value);
  (void)ermolux::LineRateWithTwoDecimals(bytes);
  ermolux::VatRateTexts boxes;
  boxes.fill(bytes);
  ermolux::VatRates collected{};
  if (ermolux::CollectVatRates(boxes, collected) == 0) {
    Require(ermolux::WriteVatRates(collected, path) == 0, "collected rates are written");
    ermolux::VatRates back{};
    ermolux::ReadVatRates(back, path);
    for (int i = 0; i < ermolux::kVatCategories; ++i)
      Require(std::bit_cast<std::uint64_t>(back[i]) == std::bit_cast<std::uint64_t>(collected[i]),
              "written rates read back bit for bit");
  }
  return 0;
}
