// Text preparation for the register: a text read from a print file (Windows-1253)
// becomes the register's own characters, through the outside code-page
// converter `GreekCnv`, the accent replacements, upper-casing and the Greek
// conversion of `GreekVorav`. Everything after the converter maps one byte to
// one byte, so those steps are one table per kind of text, built once from
// the same pieces (text/greek_vorav.h, text/code_page.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "text/code_page_converter.h"

namespace ermolux {

class TextPreparer {
 public:
  using ConverterFactory = std::function<std::unique_ptr<CodePageConverter>()>;

  // `make_converter` creates `GreekCnv` the first time a text needs it; an
  // empty factory gives the PassThroughConverter. A factory that gives no
  // converter fails that text (ermolux::Failure 429) and is asked again for
  // the next one; a factory may also throw its own ermolux::Failure.
  explicit TextPreparer(ConverterFactory make_converter = {});

  // Control bytes made blanks, converter (flag true), accent replacements,
  // for a sale-line description byte 131 to Δ, upper-casing, the Greek
  // conversion. Windows-1253 in, register bytes out. A failure of the
  // converter is passed on as it came (ermolux::Failure).
  std::string PrepareText(std::string_view text, bool sale_line);
  // The same, appended to `out`.
  void AppendPreparedText(std::string_view text, bool sale_line, std::string& out);

  // Control bytes made blanks, upper-casing, the Greek conversion, then the
  // accent replacements on its result; the converter is not used.
  std::string PrepareFooterText(std::string_view text);
  void AppendPreparedFooterText(std::string_view text, std::string& out);

 private:
  CodePageConverter& Converter();

  ConverterFactory make_converter_;
  std::unique_ptr<CodePageConverter> GreekCnv;
  std::string converted_;  // the converter's text, kept for its capacity
};

// Every control byte (below 32) but the line ends CR and LF made a blank, one
// for one, so that no column moves: texts that reach the register carry none.
std::string BlankControlCharacters(std::string text);

// The accent replacements, in their order, on Windows-1253 bytes:
// ά→A, έ→E, ή→H, ί→I, ό→O, ύ→Y (Latin capitals), ώ→Ω (Greek capital).
std::string ReplaceAccents(const std::string& cp1253);

}  // namespace ermolux
