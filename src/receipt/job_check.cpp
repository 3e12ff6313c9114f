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
constexpr const char* kPaymentKey = "πλήκτρο πληρωμής";
constexpr const char* kPaymentAmount = "ποσό πληρωμής";

// The columns (counted from 1) that the interpretation cuts; the same as the
// interpreter's.
struct Columns {
  std::size_t first;
  std::size_t last;
};
constexpr Columns kSaleCode{6, 19};
constexpr Columns kSaleQuantity{48, 54};
constexpr Columns kSalePrice{57, 65};
constexpr Columns kSaleDepartment{74, 76};
constexpr Columns kDiscountAmount{7, 14};
constexpr Columns kModifierValue{7, 15};
constexpr Columns kPaymentKeyColumn{8, 8};
constexpr Columns kPaymentAmountColumns{11, 19};
constexpr Columns kClosingKey{7, 7};

std::string Field(const std::string& line, Columns columns) {
  if (columns.first - 1 >= line.size()) return {};
  return line.substr(columns.first - 1, columns.last - columns.first + 1);
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An amount as the file writes one: digits and blanks, one sign before the
// first digit, one decimal point or comma; with `percent`, one "%" that only
// blanks may follow.
bool IsAmountText(const std::string& text, bool percent = false) {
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
bool IsKeyText(const std::string& text) {
  for (char c : text)
    if (c != ' ' && !IsDigit(c)) return false;
  return true;
}

class LineCheck {
 public:
  LineCheck(const std::string& line, std::int64_t number) : line_(line), number_(number) {}

  // Records the first field whose text fails `sound`.
  template <typename Sound>
  void Test(Columns columns, const char* name, Sound sound) {
    if (problem_) return;
    std::string text = Field(line_, columns);
    if (!sound(text)) problem_ = JobFieldProblem{number_, columns.first, name, std::move(text)};
  }

  std::optional<JobFieldProblem> Result() && { return std::move(problem_); }

 private:
  const std::string& line_;
  std::int64_t number_;
  std::optional<JobFieldProblem> problem_;
};

void CheckSale(LineCheck& check, const std::string& line, const Parameters& s, Edition edition) {
  const std::string code_mode = s.CODEPR.substr(0, 6);
  const bool keyboard = s.keyboff != "true";
  const bool code = code_mode == "true N" || code_mode == "true A";
  // The general edition keys a numeric item code: "KX", code, "AC".
  if (edition == Edition::General && code_mode == "true N") check.Test(kSaleCode, kItemCode, IsKeyText);
  // The quantity's pieces are keyed as written ("KX", W, ". ", "KX", F, "* ")
  // in keyboard mode, except for the general edition's sale with a code.
  if (keyboard && !(edition == Edition::General && code))
    check.Test(kSaleQuantity, kQuantity, [](const std::string& t) { return IsAmountText(t); });
  // Without a quantity the price is keyed as it came; with one it is read as
  // a number (letters count as the end of it) and keyed as digits.
  if (IsBlank(Field(line, kSaleQuantity)))
    check.Test(kSalePrice, kPrice, [](const std::string& t) { return IsAmountText(t); });
  // In direct-department mode a department that is no two-digit key of the
  // table is keyed as written.
  if (s.ddep == "true" && !IsBlank(Field(line, kSaleDepartment)))
    check.Test(kSaleDepartment, kDepartment, IsKeyText);
}

void CheckPayment(LineCheck& check, const std::string& line, const Parameters& s, Edition edition) {
  if (s.curr == "2") return;  // neither key nor amount is read
  if (Field(line, kPaymentKeyColumn).empty()) return;
  const std::string price = Field(line, kPaymentAmountColumns);
  const bool skipped = edition == Edition::Vanta1 ? IsBlank(price) : (price.empty() || price == " ");
  if (skipped) return;
  if (s.curr == "0") check.Test(kPaymentKeyColumn, kPaymentKey, IsKeyText);
  if (s.curr == "0" || s.curr == "1" || s.curr == "3")
    check.Test(kPaymentAmountColumns, kPaymentAmount,
                [](const std::string& t) { return IsAmountText(t); });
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

std::optional<JobFieldProblem> CheckJobLine(const std::string& line, std::int64_t line_number,
                                            const Parameters& settings, Edition edition) {
  LineCheck check(line, line_number);
  switch (ClassifyRecord(line)) {
    case RecordKind::Sale:
      CheckSale(check, line, settings, edition);
      break;
    case RecordKind::Discount:
      check.Test(kDiscountAmount, kReceiptAmount, [](const std::string& t) { return IsAmountText(t); });
      break;
    case RecordKind::Modifier:
      check.Test(kModifierValue, kItemValue, [](const std::string& t) { return IsAmountText(t, true); });
      break;
    case RecordKind::Payment:
      CheckPayment(check, line, settings, edition);
      break;
    case RecordKind::ClosingPayment:
      check.Test(kClosingKey, kPaymentKey, IsKeyText);
      break;
    default:
      break;  // texts, the subtotal value (never keyed), programming commands
  }
  return std::move(check).Result();
}

std::optional<JobFieldProblem> CheckJobLines(const std::vector<std::string>& lines,
                                             const Parameters& settings, Edition edition) {
  std::int64_t number = 0;
  for (const std::string& line : lines)
    if (auto problem = CheckJobLine(line, ++number, settings, edition)) return problem;
  return std::nullopt;
}

std::string JobRefusalMessage(const JobFieldProblem& problem) {
  std::string message = "Λάθος στο αρχείο εκτύπωσης: γραμμή " + std::to_string(problem.line) +
                        ", στήλη " + std::to_string(problem.column) + " (" + problem.field +
                        "): «";
  AppendShown(problem.text, message);
  message += "». Η απόδειξη δεν στάλθηκε στην ταμειακή.";
  return message;
}

JobRefused::JobRefused(JobFieldProblem problem)
    : Failure(kBadJobField, JobRefusalMessage(problem)), problem_(std::move(problem)) {}

}  // namespace ermolux
