// libFuzzer target: any bytes as the register's answer, translated, and its
// number text read. Properties: the number read is the number text's digits
// when it has only digits (up to 32767); a number is taken exactly when the
// answer bears the "DE" marker; the answer changes only into a message of
// the error table; every answer is shown but one whose number text is "00".
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "link/answer_translation.h"
#include "text/code_page.h"

using ermolux::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // the exchange translates non-empty answers only
  const std::string answer(reinterpret_cast<const char*>(data), size);

  bool marked = false;
  const std::string number_text = ermolux::AnswerNumberText(answer, &marked);
  const auto number = ermolux::ErrorNumberFromText(number_text);
  if (number) {
    Require(!number_text.empty() && number_text.find_first_not_of("0123456789") == std::string::npos,
            "a number is read from digits only");
    Require(std::stol(number_text) == *number, "the number is the digits' value");
  }
  const char* message = ermolux::RegisterErrorMessage(number_text);

  const ermolux::TranslatedAnswer translated = ermolux::TranslateAnswer(answer);
  Require(translated.error.has_value() == marked, "a number is taken only after the marker");
  if (marked) Require(*translated.error == number.value_or(0), "the number taken is the one read, or 0");
  Require(translated.shown == (number_text != "00"), "every answer but \"00\" is shown");
  if (marked && message != nullptr) {
    Require(translated.answer == ermolux::Utf8ToCp1253(message), "a known number becomes its message");
  } else {
    Require(translated.answer == answer, "any other answer stays as it came");
  }
  return 0;
}
