#include "receipt/text_prep.h"

#include <array>
#include <utility>

#include "common/failure.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

// The byte that stands for "ƒ" in Windows-1253; in sale descriptions it is
// the host application's Δ.
constexpr char kCode131 = static_cast<char>(131);

// The classic number for a component that cannot be created.
constexpr int kCannotCreateConverter = 429;

// The accent replacements in their order: a small accented vowel to a capital
// without accent (Latin look-alikes, and Greek Ω for ώ).
const std::array<std::pair<const char*, const char*>, 7> kAccentReplacements = {{
    {"ά", "A"}, {"έ", "E"}, {"ή", "H"}, {"ί", "I"}, {"ό", "O"}, {"ύ", "Y"}, {"ώ", "Ω"},
}};

}  // namespace

std::string BlankControlCharacters(std::string text) {
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 32 && ch != '\r' && ch != '\n') ch = ' ';
  return text;
}

std::string ReplaceAccents(const std::string& cp1253) {
  static const std::array<std::pair<char, char>, 7> bytes = [] {
    std::array<std::pair<char, char>, 7> built{};
    for (std::size_t i = 0; i < kAccentReplacements.size(); ++i)
      built[i] = {Utf8ToCp1253(kAccentReplacements[i].first).at(0),
                  Utf8ToCp1253(kAccentReplacements[i].second).at(0)};
    return built;
  }();
  std::string out = cp1253;
  for (const auto& [from, to] : bytes)
    for (char& ch : out)
      if (ch == from) ch = to;
  return out;
}

TextPreparer::TextPreparer(ConverterFactory make_converter)
    : make_converter_(std::move(make_converter)) {}

CodePageConverter& TextPreparer::Converter() {
  if (!GreekCnv) {
    GreekCnv = make_converter_ ? make_converter_() : std::make_unique<PassThroughConverter>();
    if (!GreekCnv)  // the next text tries again
      throw Failure(kCannotCreateConverter, "the code-page converter could not be created");
  }
  return *GreekCnv;
}

GreekVorav& TextPreparer::Vorav() {
  if (!vorav_) vorav_ = std::make_unique<GreekVorav>();
  return *vorav_;
}

std::string TextPreparer::PrepareText(const std::string& text, bool sale_line) {
  CodePageConverter& converter = Converter();
  converter.SetInput(BlankControlCharacters(text), -1);
  std::string prepared = ReplaceAccents(converter.Output());
  if (sale_line) {
    static const char kDelta = Utf8ToCp1253("Δ").at(0);
    for (char& ch : prepared)
      if (ch == kCode131) ch = kDelta;
  }
  GreekVorav& vorav = Vorav();
  vorav.InSring(UpperCase1253(prepared), 0);
  return vorav.GreekString();
}

std::string TextPreparer::PrepareFooterText(const std::string& text) {
  GreekVorav& vorav = Vorav();
  vorav.InSring(UpperCase1253(BlankControlCharacters(text)), 0);
  return ReplaceAccents(vorav.GreekString());
}

}  // namespace ermolux
