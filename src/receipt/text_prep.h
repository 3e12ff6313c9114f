// Text preparation for the register: a text read from a print file (Windows-1253)
// becomes the register's own characters, through the outside code-page
// converter `GreekCnv`, the accent replacements, upper-casing and `GreekVorav`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "text/code_page_converter.h"
#include "text/greek_vorav.h"

namespace ermolux {

class TextPreparer {
 public:
  using ConverterFactory = std::function<std::unique_ptr<CodePageConverter>()>;

  // `make_converter` creates `GreekCnv` the first time a text needs it; an
  // empty factory gives the PassThroughConverter. A factory that gives no
  // converter fails that text (ermolux::Failure 429) and is asked again for
  // the next one; a factory may also throw its own ermolux::Failure.
  explicit TextPreparer(ConverterFactory make_converter = {});

  // Control bytes made blanks, converter (flag true), accent replacements, for a sale-line description
  // byte 131 to Δ, upper-casing, `GreekVorav`. Windows-1253 in, register bytes
  // out. A failure of the converter or of `GreekVorav` is passed on as it came
  // (ermolux::Failure).
  std::string PrepareText(const std::string& text, bool sale_line);

  // Control bytes made blanks, upper-casing, `GreekVorav`, then the accent replacements on its result;
  // the converter is not used.
  std::string PrepareFooterText(const std::string& text);

 private:
  CodePageConverter& Converter();
  GreekVorav& Vorav();

  ConverterFactory make_converter_;
  std::unique_ptr<CodePageConverter> GreekCnv;
  std::unique_ptr<GreekVorav> vorav_;
};

// Every control byte (below 32) but the line ends CR and LF made a blank, one
// for one, so that no column moves: texts that reach the register carry none.
std::string BlankControlCharacters(std::string text);

// The accent replacements, in their order, on Windows-1253 bytes:
// ά→A, έ→E, ή→H, ί→I, ό→O, ύ→Y (Latin capitals), ώ→Ω (Greek capital).
std::string ReplaceAccents(const std::string& cp1253);

}  // namespace ermolux
