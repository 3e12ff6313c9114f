#include "receipt/job_check.h"

#include <utility>

#include "receipt/record_table.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

// Field names as the operator reads them.
constexpr const char* kQuantity = "ποσότητα";
constexpr const char* kPrice = "τιμή";
constexpr const char* kDepartment = "τμήμα";
constexpr const char* kItemCode = "κωδικός είδους";
constexpr const char* kReceiptAmount = "ποσό έκπτωσης ή επιβάρυνσης";
constexpr const char* kItemValue = "έκπτωση ή επιβάρυνση είδους";
constexpr const char* kPaymentKeyName = "πλήκτρο πληρωμής";
constexpr const char* kPaymentAmountName = "ποσό πληρωμής";

// The columns the interpretation cuts (receipt/record_table.h).
using field::kClosingKey;
using field::kDiscountAmount;
using field::kModifierValue;
using field::kSaleCode;
using field::kSaleDepartment;
using field::kSalePrice;
using field::kSaleQuantity;
constexpr FieldColumns kPaymentAmountColumns = field::kPaymentAmount;
constexpr FieldColumns kPaymentKeyColumn = field::kPaymentKey;

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string::npos; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An amount as the file writes one: digits and blanks, one sign before the
// first digit, one decimal point or comma; with `percent`, one "%" that only
// blanks may follow.
bool IsAmountText(std::string_view text, bool percent = false) {
  bool sign = false, separator = false, mark = false, started = false;
  for (char c : text) {
    if (c == ' ') continue;
    if (mark) return false;
    if (IsDigit(c)) {
      started = true;
    } else if (c == '+' || c == '-') {
      if (sign || started || separator) return false;
      sign = true;
    } else if (c == '.' || c == ',') {
      if (separator) return false;
      separator = true;
    } else if (c == '%' && percent) {
      mark = true;
    } else {
      return false;
    }
  }
  return true;
}

// A key number: digits and blanks.
bool IsKeyText(std::string_view text) {
  for (char c : text)
    if (c != ' ' && !IsDigit(c)) return false;
  return true;
}

class LineCheck {
 public:
  LineCheck(std::string_view line, std::int64_t number) : line_(line), number_(number) {}

  // Records the first field whose text fails `sound`.
  template <typename Sound>
  void Test(FieldColumns columns, const char* name, Sound sound) {
    if (problem_) return;
    const std::string_view text = FieldOf(line_, columns);
    if (!sound(text)) problem_ = JobFieldProblem{number_, columns.first, name, std::string(text)};
  }

  std::optional<JobFieldProblem> Result() && { return std::move(problem_); }

 private:
  std::string_view line_;
  std::int64_t number_;
  std::optional<JobFieldProblem> problem_;
};

void CheckSale(LineCheck& check, std::string_view line, const JobSettings& s, Edition edition) {
  const bool keyboard = !s.keyboard_off;
  const bool code = s.item_codes != ItemCodes::kNone;
  // The general edition keys a numeric item code: "KX", code, "AC".
  if (edition == Edition::General && s.item_codes == ItemCodes::kNumeric)
    check.Test(kSaleCode, kItemCode, IsKeyText);
  // The quantity's pieces are keyed as written ("KX", W, ". ", "KX", F, "* ")
  // in keyboard mode, except for the general edition's sale with a code.
  if (keyboard && !(edition == Edition::General && code))
    check.Test(kSaleQuantity, kQuantity, [](std::string_view t) { return IsAmountText(t); });
  // Without a quantity the price is keyed as it came; with one it is read as
  // a number (letters count as the end of it) and keyed as digits.
  if (IsBlank(FieldOf(line, kSaleQuantity)))
    check.Test(kSalePrice, kPrice, [](std::string_view t) { return IsAmountText(t); });
  // In direct-department mode a department that is no two-digit key of the
  // table is keyed as written.
  if (s.direct_departments && !IsBlank(FieldOf(line, kSaleDepartment)))
    check.Test(kSaleDepartment, kDepartment, IsKeyText);
}

void CheckPayment(LineCheck& check, std::string_view line, const JobSettings& s, Edition edition) {
  if (s.payment == PaymentMode::kMode2) return;  // neither key nor amount is read
  if (FieldOf(line, kPaymentKeyColumn).empty()) return;
  const std::string_view price = FieldOf(line, kPaymentAmountColumns);
  const bool skipped = EditionRowOf(edition).payment_blank_means_one_space
                           ? (price.empty() || price == " ")
                           : IsBlank(price);
  if (skipped) return;
  if (s.payment == PaymentMode::kMode0) check.Test(kPaymentKeyColumn, kPaymentKeyName, IsKeyText);
  if (s.payment == PaymentMode::kMode0 || s.payment == PaymentMode::kMode1 ||
      s.payment == PaymentMode::kMode3)
    check.Test(kPaymentAmountColumns, kPaymentAmountName,
               [](std::string_view t) { return IsAmountText(t); });
}

void AppendShown(const std::string& cp1253, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string run;
  for (char c : cp1253) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      out += Cp1253ToUtf8(run);
      run.clear();
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      run += c;
    }
  }
  out += Cp1253ToUtf8(run);
}

}  // namespace

std::optional<JobFieldProblem> CheckJobLine(std::string_view line, std::int64_t line_number,
                                            const JobSettings& settings, Edition edition) {
  LineCheck check(line, line_number);
  switch (ClassifyRecord(line)) {
    case RecordKind::Sale:
      CheckSale(check, line, settings, edition);
      break;
    case RecordKind::Discount:
      check.Test(kDiscountAmount, kReceiptAmount, [](std::string_view t) { return IsAmountText(t); });
      break;
    case RecordKind::Modifier:
      check.Test(kModifierValue, kItemValue, [](std::string_view t) { return IsAmountText(t, true); });
      break;
    case RecordKind::Payment:
      CheckPayment(check, line, settings, edition);
      break;
    case RecordKind::ClosingPayment:
      check.Test(kClosingKey, kPaymentKeyName, IsKeyText);
      break;
    default:
      break;  // texts, the subtotal value (never keyed), programming commands
  }
  return std::move(check).Result();
}

std::optional<JobFieldProblem> CheckJobLines(const std::vector<std::string>& lines,
                                             const JobSettings& settings, Edition edition) {
  std::int64_t number = 0;
  for (const std::string& line : lines)
    if (auto problem = CheckJobLine(line, ++number, settings, edition)) return problem;
  return std::nullopt;
}

std::string JobRefusalMessage(const JobFieldProblem& problem) {
  std::string message = "Λάθος στο αρχείο εκτύπωσης: γραμμή " + std::to_string(problem.line) +
                        ", στήλη " + std::to_string(problem.column) + " (" + problem.field + "): «";
  AppendShown(problem.text, message);
  message += "». Η απόδειξη δεν στάλθηκε στην ταμειακή.";
  return message;
}

JobRefused::JobRefused(JobFieldProblem problem)
    : Failure(kBadJobField, JobRefusalMessage(problem)), problem_(std::move(problem)) {}

JobRefused::JobRefused(const std::string& message) : Failure(kBadJobField, message) {}

}  // namespace ermolux
