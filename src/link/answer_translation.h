// The register's error answers: the table of error numbers and their Greek
// messages, and the translation of an answer that the command exchange runs
// on every non-empty answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/operator_view.h"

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

// Translates the register's answer `answer` (Windows-1253, never empty) in
// place: a "DE" answer with a number of the table becomes its message (in
// Windows-1253). With `silent` 0 the number goes into `last_error` and any
// answer but "00" is shown: the title "Σφάλμα !!!" followed by the answer, a
// repaint, and an error box with the program's title reading "Λάθος : ", the
// number, a carriage return and the answer. With `silent` -1 nothing is shown
// and `last_error` is left alone; any other `silent` does nothing at all.
// An answer "DE" whose number text is empty or not a number (DE alone, DE
// followed by letters, a number too large) is shown with its own text under 0
// and leaves `last_error` at 0.
void TranslateAnswer(std::string& answer, std::int16_t silent, std::int16_t& last_error,
                     OperatorView& view);

}  // namespace ermolux
