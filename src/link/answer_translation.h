// The register's error answers: the table of error numbers and their Greek
// messages, and the translation of an answer that the command exchange runs
// on every non-empty answer. It shows nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ermolux {

// The operator's message (UTF-8) for a number text of the register's error
// table ("2" -> "Τέλος Χαρτιού !"), compared exactly as text, so "05" is not
// found; nullptr for a number text the table does not hold. A message of two
// lines has a carriage return between them.
const char* RegisterErrorMessage(std::string_view number_text);

// The number text of an answer: its first word (up to the first blank) with
// every "DE" removed when the word begins with "DE", else the first word.
// `has_marker` tells whether the word began with "DE".
std::string AnswerNumberText(const std::string& answer, bool* has_marker = nullptr);

// The number text read as a decimal integer that `LastError` can hold:
// digits only (leading zeros allowed), at most 32767; nothing otherwise.
std::optional<std::int16_t> ErrorNumberFromText(const std::string& number_text);

// What the translation makes of one answer.
struct TranslatedAnswer {
  // The answer (Windows-1253): the Greek message for a "DE" answer whose
  // number the table holds, the register's own text otherwise.
  std::string answer;
  // What a caller that shows failures takes into `LastError`: the number of
  // a "DE" answer, 0 when its number text is empty or not a number (DE
  // alone, DE followed by letters, a number too large). Nothing for an
  // answer without the marker: `LastError` keeps what it held. A silent
  // caller takes no number.
  std::optional<std::int16_t> error;
  // A caller that shows failures shows this answer: every answer but one
  // whose number text is "00".
  bool shown = false;
};

// Translates the register's answer `answer` (Windows-1253, never empty).
TranslatedAnswer TranslateAnswer(const std::string& answer);

}  // namespace ermolux
