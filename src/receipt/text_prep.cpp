#include "receipt/text_prep.h"

#include <array>
#include <utility>

#include "common/failure.h"
#include "text/code_page.h"
#include "text/greek_vorav.h"

namespace ermolux {
namespace {

// The byte that stands for "ƒ" in Windows-1253; in sale descriptions it is
// the host application's Δ.
constexpr unsigned char kCode131 = 131;

// The classic number for a component that cannot be created.
constexpr int kCannotCreateConverter = 429;

// The accent replacements in their order: a small accented vowel to a capital
// without accent (Latin look-alikes, and Greek Ω for ώ).
const std::array<std::pair<const char*, const char*>, 7> kAccentReplacements = {{
    {"ά", "A"},
    {"έ", "E"},
    {"ή", "H"},
    {"ί", "I"},
    {"ό", "O"},
    {"ύ", "Y"},
    {"ώ", "Ω"},
}};

using ByteMap = std::array<unsigned char, 256>;

bool IsControl(unsigned char byte) { return byte < 32 && byte != '\r' && byte != '\n'; }

ByteMap Identity() {
  ByteMap map{};
  for (unsigned byte = 0; byte < 256; ++byte) map[byte] = static_cast<unsigned char>(byte);
  return map;
}

// Each replacement applies to the result of the earlier ones, so a later
// "from" that an earlier "to" produced would be replaced again; the table
// holds no such pair, and the composition below keeps the order anyway.
const ByteMap& AccentMap() {
  static const ByteMap map = [] {
    ByteMap built = Identity();
    for (const auto& [from, to] : kAccentReplacements) {
      const auto from_byte = static_cast<unsigned char>(Utf8ToCp1253(from).at(0));
      const auto to_byte = static_cast<unsigned char>(Utf8ToCp1253(to).at(0));
      for (unsigned char& mapped : built)
        if (mapped == from_byte) mapped = to_byte;
    }
    return built;
  }();
  return map;
}

const ByteMap& UpperMap() {
  static const ByteMap map = [] {
    ByteMap built{};
    for (unsigned byte = 0; byte < 256; ++byte)
      built[byte] =
          static_cast<unsigned char>(UpperCase1253(std::string(1, static_cast<char>(byte)))[0]);
    return built;
  }();
  return map;
}

// The steps after the converter, composed: accents, (sale lines) 131 to Δ,
// capitals, the register's codes.
const ByteMap& TextMap(bool sale_line) {
  static const std::array<ByteMap, 2> maps = [] {
    const auto delta = static_cast<unsigned char>(Utf8ToCp1253("Δ").at(0));
    std::array<ByteMap, 2> built{};
    for (int sale = 0; sale < 2; ++sale) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned char c = AccentMap()[byte];
        if (sale == 1 && c == kCode131) c = delta;
        built[sale][byte] = RegisterCodeMap()[UpperMap()[c]];
      }
    }
    return built;
  }();
  return maps[sale_line ? 1 : 0];
}

// Footers: control bytes blanked, capitals, the register's codes, accents.
const ByteMap& FooterMap() {
  static const ByteMap map = [] {
    ByteMap built{};
    for (unsigned byte = 0; byte < 256; ++byte) {
      const unsigned char c =
          IsControl(static_cast<unsigned char>(byte)) ? ' ' : static_cast<unsigned char>(byte);
      built[byte] = AccentMap()[RegisterCodeMap()[UpperMap()[c]]];
    }
    return built;
  }();
  return map;
}

void AppendMapped(std::string_view text, const ByteMap& map, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* to = out.data() + start;
  for (char c : text) *to++ = static_cast<char>(map[static_cast<unsigned char>(c)]);
}

}  // namespace

std::string BlankControlCharacters(std::string text) {
  for (char& ch : text)
    if (IsControl(static_cast<unsigned char>(ch))) ch = ' ';
  return text;
}

std::string ReplaceAccents(const std::string& cp1253) {
  std::string out;
  AppendMapped(cp1253, AccentMap(), out);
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

void TextPreparer::AppendPreparedText(std::string_view text, bool sale_line, std::string& out) {
  CodePageConverter& converter = Converter();
  converted_.assign(text);
  for (char& ch : converted_)
    if (IsControl(static_cast<unsigned char>(ch))) ch = ' ';
  converter.Convert(converted_, -1);
  AppendMapped(converted_, TextMap(sale_line), out);
}

std::string TextPreparer::PrepareText(std::string_view text, bool sale_line) {
  std::string prepared;
  AppendPreparedText(text, sale_line, prepared);
  return prepared;
}

void TextPreparer::AppendPreparedFooterText(std::string_view text, std::string& out) {
  AppendMapped(text, FooterMap(), out);
}

std::string TextPreparer::PrepareFooterText(std::string_view text) {
  std::string prepared;
  AppendPreparedFooterText(text, prepared);
  return prepared;
}

}  // namespace ermolux
