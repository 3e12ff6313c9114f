#include "link/answer_translation.h"

#include <utility>

#include "text/code_page.h"

namespace ermolux {
namespace {

// The register's error numbers (compared as text) and the operator's messages.
constexpr std::pair<std::string_view, const char*> kErrorTable[] = {
    {"1", "Επαλήθευση Χειριστή ! (90 Μερ.Σύνολο)"},                // operator check (subtotal 90)
    {"2", "Τέλος Χαρτιού !"},                                      // out of paper
    {"3", "Υποχρεωτικό Μερ. Σύνολο !"},                            // subtotal required
    {"4", "Υπέρβαση Ορίου Εισαγωγής !"},                           // entry limit exceeded
    {"5", "Λάθος Εισαγωγή Ποσού / Ποσοστού !"},                    // wrong amount or percentage
    {"6", "Λάθος Χειρισμός !"},                                    // wrong operation
    {"7", "Πρόβλημα στην Φορολογική Μνήμη !\rΚαλέστε τεχνικό !"},  // fiscal memory fault
    {"8", "Πρόβλημα στην μνήμη Ram !\rΚαλέστε τεχνικό !"},         // RAM fault
    {"9", "Πρόβλημα στόν Εκτυπωτή !\rΚαλέστε τεχνικό !"},          // printer fault
    {"10", "Πρόβλημα στην μνήμη Rom !\rΚαλέστε τεχνικό !"},        // ROM fault
    {"12", "Χαμηλή τάση Μπαταρίας !"},                             // low battery
    {"14", "Πρόβλημα στην οθόνη !\rΚαλέστε τεχνικό !"},            // display fault
    {"20", "Τέλος Φορολογικής Μνήμης !"},                          // fiscal memory full
    {"21", "Λανθασμένη Ημερομηνία / Ώρα!"},                        // wrong date or time
    {"23", "Λάθος Ημερομηνία / Ώρα !\rΠατήστε 'Διαγραφή' !"},      // wrong date or time, press clear
    {"40", "Πρόβλημα στην μνήμη Ram κατα την Συναλλαγή!"},         // RAM fault during the transaction
    {"50", "Παράσιτα στην γραμμή Επικοινωνίας !"},                 // noise on the line
    {"51", "Parity Λάθος (Επικοινωνία) !"},                        // parity error
    {"52", "Λάθος Έκπτωση / Επιβάρυνση !"},                        // wrong discount or surcharge
    {"53", "Framing Error (Λάθος Επικοινωνία) !"},                 // framing error
    {"54", "Πρόβλημα στην Επικοινωνία με τον Η/Υ !"},  // problem in the link with the computer
    {"57", "Λανθασμένη Λειτουργία  !"},                // wrong function (two blanks)
    {"59", "Χρειάζεται κωδικός Χειριστή !"},           // operator code needed
    {"69", "Λάθος στοιχεία απο τον Η/Υ !"},            // wrong data from the computer
    {"84", "Λάθος Κωδικός Bar-Code !"},                // wrong bar code
};

// The number text of an answer that reports no error.
constexpr std::string_view kNoErrorNumber = "00";
constexpr std::string_view kErrorMarker = "DE";

}  // namespace

const char* RegisterErrorMessage(std::string_view number_text) {
  for (const auto& [number, message] : kErrorTable)
    if (number == number_text) return message;
  return nullptr;
}

std::string AnswerNumberText(const std::string& answer, bool* has_marker) {
  std::string word = answer.substr(0, answer.find(' '));
  bool marked = word.compare(0, kErrorMarker.size(), kErrorMarker) == 0;
  if (has_marker != nullptr) *has_marker = marked;
  if (!marked) return word;
  // Every "DE" goes, in one pass from the left.
  std::string number;
  for (std::size_t i = 0; i < word.size();) {
    if (word.compare(i, kErrorMarker.size(), kErrorMarker) == 0) {
      i += kErrorMarker.size();
    } else {
      number += word[i++];
    }
  }
  return number;
}

std::optional<std::int16_t> ErrorNumberFromText(const std::string& number_text) {
  if (number_text.empty()) return std::nullopt;
  int value = 0;
  for (char c : number_text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT16_MAX) return std::nullopt;
  }
  return static_cast<std::int16_t>(value);
}

TranslatedAnswer TranslateAnswer(const std::string& answer) {
  TranslatedAnswer translated{answer, std::nullopt, false};
  bool has_marker = false;
  const std::string number_text = AnswerNumberText(answer, &has_marker);
  if (has_marker) {
    if (const char* message = RegisterErrorMessage(number_text))
      translated.answer = Utf8ToCp1253(message);
    translated.error = ErrorNumberFromText(number_text).value_or(0);
  }
  translated.shown = number_text != kNoErrorNumber;
  return translated;
}

}  // namespace ermolux
