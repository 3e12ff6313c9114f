// libFuzzer target: any bytes as the register's answer, translated under
// every `Silent` value, and its number text read. Properties: the number
// read is the number text's digits when it has only digits (up to 32767), and
// an answer is shown only with `Silent` 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "link/answer_translation.h"
#include "support/recording_view.h"

using ermolux::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // the exchange translates non-empty answers only
  const std::string answer(reinterpret_cast<const char*>(data), size);

  bool marked = false;
  const std::string number_text = ermolux::AnswerNumberText(answer, &marked);
  const auto number = ermolux::ErrorNumberFromText(number_text);
  if (number) {
    Require(!number_text.empty() &&
                number_text.find_first_not_of("0123456789") == std::string::npos,
            "a number is read from digits only");
    Require(std::stol(number_text) == *number, "the number is the digits' value");
  }
  (void)ermolux::RegisterErrorMessage(number_text);

  for (std::int16_t silent : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{1}}) {
    std::string translated = answer;
    std::int16_t last_error = 0;
    ermolux::testing::RecordingView view;
    ermolux::TranslateAnswer(translated, silent, last_error, view);
    if (silent != 0) Require(view.calls.empty(), "only Silent 0 shows an answer");
    if (silent == 1) Require(translated == answer, "Silent 1 does nothing at all");
  }
  return 0;
}
