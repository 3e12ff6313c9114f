/*
 * Reads a job's print file twice: once to count its lines and check its fields, then to carry out
 * each record at the register. The second reading sorts each line by record kind and gives it to a
 * handler, which fills the job's shared line fields and passes them to the composer, or sends its
 * commands straight to the link. A subtotal record sends nothing; it sets the flag that later
 * payments are composed with. Footer lines are held back and go out as one block once the file is
 * closed.
 */
#include "receipt/interpreter.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "common/decimal.h"
#include "common/log.h"
#include "common/text_fields.h"
#include "receipt/job_check.h"
#include "receipt/print_file.h"
#include "receipt/record_table.h"
#include "settings/settings_check.h"
#include "settings/vat_file.h"
#include "text/code_page.h"

namespace ermolux {

namespace {

// The warning for a sale line whose VAT rate matches no category (UTF-8).
constexpr const char* kUnknownVatCategory = "Ανύπαρκτη κατηγορία ΦΠΑ ";

// Two-digit departments and their keys; other department texts are keyed as written.
std::string DepartmentKey(const std::string& department, const EditionRow& rules) {
  static constexpr std::pair<std::string_view, std::string_view> kCommon[] = {
      {"10", "0"}, {"11", "A"}, {"12", "B"}, {"13", "C"}, {"14", "D"}};
  for (const auto& [number, key] : kCommon)
    if (department == number) return std::string(key);
  // Keys 15 and 16 differ between editions, so they come from the edition's row and not from the
  // common table.
  if (department == "15") return rules.department15;
  if (department == "16") return rules.department16;
  return department;
}

std::string Erase(std::string text, std::string_view characters) {
  std::erase_if(text, [&](char c) { return characters.find(c) != std::string_view::npos; });
  return text;
}

std::string Replace(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// A number as the print file writes one: an optional sign, digits and at most
// one decimal separator (`separator`), at least one digit, nothing else.
bool ReadNumber(const std::string& text, char separator, double& value) {
  // Any outcome other than NotANumber counts as a number. The view points at the parameter itself,
  // so it is good only during this call.
  return ReadDecimal(text, std::string_view(&separator, 1), value) != DecimalRead::NotANumber;
}

// True when the text reads as a number equal to zero, with a point or a comma.
bool ReadsAsZero(const std::string& text) {
  double value = 0;
  // Turning points into commas lets one separator stand for both: "0.00" and "0,00" are zero. An
  // empty text is no number, so it is not zero either.
  return ReadNumber(Replace(text, '.', ','), ',', value) && value == 0;
}

// Adds one to a run of decimal digits; "99" gives "100".
std::string IncrementDigits(std::string digits) {
  // Carries from the last digit to the left: "199" becomes "190", then "100", then "200". The test
  // before the decrement keeps the unsigned index from wrapping below 0.
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

}  // namespace

std::string RateWithTwoDecimals(double rate) {
  // Infinity and NaN would be written as words, which have no digits to round.
  if (!std::isfinite(rate)) rate = 0;
  // The shortest form that reads back as the same double, without exponent.
  char buffer[512];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed);
  if (error != std::errc()) return "0.00";
  std::string written(buffer, end);
  bool negative = !written.empty() && written[0] == '-';
  if (negative) written.erase(0, 1);
  std::size_t point = written.find('.');
  std::string whole = written.substr(0, point);
  std::string decimals = point == std::string::npos ? std::string() : written.substr(point + 1);
  // At least three decimals, so that the rounding digit decimals[2] exists: 24 is padded to "000",
  // 13.5 to "500".
  decimals.resize(std::max<std::size_t>(decimals.size(), 3), '0');
  std::string digits = whole + decimals.substr(0, 2);
  // Rounding works on the written decimals, not on the binary value, so halves go away from zero:
  // 1.005 has the digits "100" and a third decimal 5, and gives 1.01.
  if (decimals[2] >= '5') digits = IncrementDigits(digits);
  // The whole part is cut again from the digits because a carry can lengthen it: 99.995 goes from
  // "9999" to "10000" and gives 100.00.
  whole = digits.substr(0, digits.size() - 2);
  std::string result = whole + "." + digits.substr(digits.size() - 2);
  // A value that rounds to zero loses its sign: -0.001 gives "0.00".
  if (negative && digits.find_first_not_of('0') != std::string::npos) result.insert(0, "-");
  return result;
}

std::string LineRateWithTwoDecimals(const std::string& field) {
  std::string text = Replace(field, '.', ',');
  double value = 0;
  // A text that is no number comes back with commas for its points. It can then match no category,
  // as the category rates are written with a point. An empty field stays empty, which SaleCategory
  // tells apart.
  if (!ReadNumber(text, ',', value)) return text;
  return RateWithTwoDecimals(value);
}

// One job: the settings it reads, the carried fields and the job state.
struct Interpreter::Job {
  Job(const Parameters& job_settings, const EditionRow& edition_rules)
      : settings(job_settings),
        edition(edition_rules),
        family(RegisterFamilyOf(job_settings.ecrt)),
        comments_on(job_settings.comment == "true" || job_settings.comment == "TRUE") {}

  const Parameters& settings;
  const EditionRow& edition;
  const RegisterFamilyRow& family;
  bool comments_on;
  LineFields fields;  // text, CODE, quantity and total are carried from line to line
  // True until a subtotal record says otherwise, so a payment of zero without a subtotal before it
  // is still keyed.
  bool ZeroSubtotal = true;
  std::int64_t payments = 0;
  std::vector<std::string> footer_lines;
};

Interpreter::Interpreter(CommandSender& link, OperatorView& view, TextPreparer& prep,
                         Edition edition, std::string& LastAnswer, std::int16_t& FooterPending,
                         std::function<void()> run_daily_z, std::string vat_file)
    : link_(link),
      view_(view),
      prep_(prep),
      edition_(edition),
      LastAnswer_(LastAnswer),
      FooterPending_(FooterPending),
      run_daily_z_(std::move(run_daily_z)),
      vat_file_(std::move(vat_file)),
      vat_rates_(vat_file_,
                 [](const std::string& bytes) {
                   std::array<std::string, kVatCategories> texts;
                   const VatRates rates = VatRatesFromBytes(bytes);
                   // The rates are kept in the same two-decimal text that a line's rate is brought
                   // to, so SaleCategory can compare strings and not doubles.
                   for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = RateWithTwoDecimals(rates[i]);
                   return texts;
                 }),
      composer_(link, view, edition, LastAnswer) {}

// The direct way to the register for comments, closing payments and the footer block, which do not
// pass through the composer.
void Interpreter::Send(const std::string& command, std::int16_t silent) {
  link_.SendCommand(command, LastAnswer_, silent);
}

void Interpreter::getdata(const std::string& job_path, const Parameters& settings) {
  // First reading: count the lines for the progress bar, letting pending
  // window events through before each line.
  // The same reading checks every field that would be keyed as written: a
  // job with a field that may not be keyed is refused before anything is sent.
  line_count_ = 0;
  // Nothing of an earlier job carries over, whatever its end: a job that
  // stopped after its footer lines were read must not print them on the
  // next customer's receipt.
  FooterPending_ = 0;
  // Found once and given to both readers, so that the check and the run decode the file in the
  // same way.
  const PrintFileFormat format = DetectPrintFileFormat(job_path, EncodingFromEnvironment());
  std::optional<JobFieldProblem> problem;
  {
    PrintFileReader counting(job_path, format);
    std::string read;
    while (!counting.AtEnd()) {
      view_.ProcessEvents();
      counting.ReadLine(read);
      ++line_count_;
      // Only the first problem is kept, though the reading goes on to the end. The count is raised
      // beforehand, so line numbers start at 1.
      if (!problem) problem = CheckJobLine(read, line_count_, settings, edition_);
    }
  }
  if (problem) throw JobRefused(std::move(*problem));
  ReportShortVatFile(vat_file_);
  if (line_count_ > 0)
    view_.SetProgressMaximum(static_cast<int>(std::min<std::int64_t>(line_count_, INT_MAX)));

  Job job(settings, EditionRowOf(edition_));
  job.fields.curr = settings.curr;
  job.fields.keyboff = settings.keyboff;
  {
    PrintFileReader reader(job_path, format);
    std::string line;
    std::int64_t progress = 0;
    while (reader.ReadLine(line)) {
      LineFields& f = job.fields;
      // These fields must not outlive their line. An addon left by an earlier surcharge, for
      // example, would be keyed with the next receipt discount, because the composer keys both
      // fields when both are filled.
      f.price.clear();
      f.discount.clear();
      f.addon.clear();
      f.percentdis.clear();
      f.percentadd.clear();
      f.vat.clear();
      ++progress;
      view_.SetProgressValue(static_cast<int>(std::min<std::int64_t>(progress, INT_MAX)));

      switch (ClassifyRecord(line)) {
        case RecordKind::DailyZ:
          // Runs at the record's own place in the file, between the lines before and after it.
          // Without a callback the record does nothing.
          if (run_daily_z_) run_daily_z_();
          break;
        case RecordKind::Sale:
          Sale(job, line);
          break;
        case RecordKind::Discount:
          Discount(job, line);
          break;
        case RecordKind::Subtotal:
          Subtotal(job, line);
          break;
        case RecordKind::Modifier:
          Modifier(job, line);
          break;
        case RecordKind::Payment:
          Payment(job, line);
          break;
        case RecordKind::Comment:
          if (job.comments_on) Comment(job, line);
          break;
        case RecordKind::Footer:
          if (job.comments_on) Footer(job, line);
          break;
        case RecordKind::Programming:
          Programming(job, line);
          break;
        case RecordKind::ClosingPayment:
          ClosingPayment(line);
          break;
        case RecordKind::None:
          break;
      }
    }
    if (reader.Unconvertible() > 0)
      LogEvent("print file " + job_path + ": " + std::to_string(reader.Unconvertible()) +
               " characters that Windows-1253 lacks were read as \"?\"", LogPriority::Warning);
  }  // the file is closed here, before the footer block
  // With comments off no footer line is collected, the flag stays 0 and no block is sent.
  if (FooterPending_) FooterBlock(job.footer_lines);
}

std::string Interpreter::SaleCategory(const Job& job, const std::string& line) {
  std::string rate = LineRateWithTwoDecimals(Trim(Columns(line, 69, 73)));
  std::string vat;
  // vats.dat as it is now: an edit shows at the next sale line.
  const std::array<std::string, kVatCategories>& category_rates = vat_rates_.Get();
  // The loop does not stop at a match, so of two categories with the same rate the higher number
  // wins. No match leaves `vat` empty, which Sale reports.
  for (int category = 1; category <= kVatCategories; ++category) {
    if (category_rates[static_cast<std::size_t>(category - 1)] == rate) vat = std::to_string(category);
  }
  if (rate.empty()) vat = "5";
  if (job.settings.ddep == "true") {
    std::string department = Columns(line, 74, 76);
    // A department given on the line replaces the category, even where the rate matched none; a
    // blank one leaves the category as it is.
    if (!IsAllBlank(department)) vat = DepartmentKey(Trim(department), job.edition);
  }
  return vat;
}

void Interpreter::Sale(Job& job, const std::string& line) {
  LineFields& f = job.fields;
  const Parameters& s = job.settings;

  std::string text;
  if (s.descpr != "fals" && job.family.description_last_column > 0)
    text = UpperCase1253(Columns(line, 20, static_cast<std::size_t>(job.family.description_last_column)));

  std::string price_field = Columns(line, 57, 65);
  f.price = price_field == "      " ? "1" : price_field;  // the line ends at column 62
  f.price = Trim(f.price);
  f.quantity = Trim(Columns(line, 48, 54));
  f.vat = SaleCategory(job, line);

  // The letter put before the code tells the composer how to key it, and the composer reads the
  // code itself from the second character. In any other mode CODE stays empty for the whole job.
  std::string code_mode = s.CODEPR.substr(0, 6);
  if (code_mode == "true N")
    f.CODE = "N" + BlankControlCharacters(Columns(line, 6, 19));
  else if (code_mode == "true A")
    f.CODE = "A" + BlankControlCharacters(Columns(line, 6, 19));

  if (s.qua == "true" && s.descpr == "true" && f.quantity != "1.000") {
    if (job.family.quantity == QuantityInText::CutTo24) {
      text = text.substr(0, 24);
    } else if (job.family.quantity == QuantityInText::Prefix) {
      // Whole part, point and three decimals are needed; a shorter quantity
      // (no decimals) gets no prefix.
      const std::string& q = f.quantity;
      // A quantity of 2.500 gives "2,500* " and 12 characters of description; 3.000 gives "3* "
      // and 17. The room shrinks as the whole part grows, so prefix and description stay within
      // the 20 characters kept below.
      if (q.size() >= 4) {
        std::string whole = q.substr(0, q.size() - 4);
        std::size_t room;
        std::string prefix;
        if (q.ends_with("000")) {
          prefix = whole + "* ";
          room = 18 > whole.size() ? 18 - whole.size() : 0;
        } else {
          prefix = whole + "," + q.substr(q.size() - 3) + "* ";
          room = 13 > whole.size() ? 13 - whole.size() : 0;
        }
        text = prefix + text.substr(0, room);
      }
      text = text.substr(0, 20);
    }
  }

  f.text = prep_.PrepareText(text, true);

  // The operator is told and the sale is left out, but the job goes on with the next record.
  if (f.vat.empty()) {
    view_.ShowMessage(kUnknownVatCategory, "", BoxIcon::Exclamation, BoxButtons::Ok);
    return;
  }
  // The price is not passed through calc: the composer's KeyedPrice needs the separator to key
  // 12.50 as 1250 but 5 as 5.
  f.linetype = linetype::kSale;
  composer_.comms(f, job.ZeroSubtotal);
}

void Interpreter::Discount(Job& job, const std::string& line) {
  LineFields& f = job.fields;
  f.discount = Trim(Columns(line, 7, 14));
  calc(f.price, f.discount, f.addon);
  // A negative discount is a surcharge: "-1.50" is "-150" after calc and becomes the addon "150",
  // with the discount emptied so that only one of them is keyed.
  if (!f.discount.empty() && f.discount[0] == '-') {
    f.addon = f.discount.substr(1, 7);
    f.discount.clear();
    calc(f.price, f.discount, f.addon);
  }
  f.linetype = linetype::kReceiptDiscount;
  composer_.comms(f, job.ZeroSubtotal);
}

void Interpreter::Subtotal(Job& job, const std::string& line) {
  // A blank or unreadable amount counts as not zero, and payments of zero after it are then not
  // keyed.
  job.ZeroSubtotal = ReadsAsZero(Trim(Columns(line, 7, 16)));
}

void Interpreter::Modifier(Job& job, const std::string& line) {
  LineFields& f = job.fields;
  // Separators go first, so the value is keyed as bare digits: "-2.50" leads to a discount of
  // "250". The percent sign is tested before the minus, which gives the four kinds of modifier.
  std::string value = Erase(Trim(Columns(line, 7, 15)), ",.");
  std::string text = job.family.modifier_text ? Trim(Columns(line, 17, 40)) : std::string();
  f.text = prep_.PrepareText(text, false);

  if (!value.empty() && value.back() == '%') {
    value.pop_back();
    if (!value.empty() && value[0] == '-') {
      f.percentdis = TrimLeft(value.substr(1, 8));
      if (f.percentdis.empty() || ReadsAsZero(f.percentdis)) return;
      f.linetype = linetype::kItemPercentDiscount;
    } else {
      f.percentadd = value;
      if (f.percentadd.empty() || f.percentadd == "0") return;
      f.linetype = linetype::kItemPercentSurcharge;
    }
  } else if (!value.empty() && value[0] == '-') {
    f.discount = Trim(value.substr(1, 8));
    f.linetype = linetype::kItemAmountDiscount;
  } else {
    // A blank value also ends here; with an empty addon the composer adds no command.
    f.addon = value;
    f.linetype = linetype::kItemAmountSurcharge;
  }
  composer_.comms(f, job.ZeroSubtotal);
}

void Interpreter::Payment(Job& job, const std::string& line) {
  LineFields& f = job.fields;
  ++job.payments;
  if (job.settings.curr == "2") {
    f.total = "2";
    f.price.clear();
    // In this mode the composer keys a subtotal and KXT2 without reading an amount, so a second
    // payment record would key them again.
    if (job.payments != 1) return;  // only the first payment record of the job
  } else {
    f.total = Columns(line, 8, 8);
    std::string price_field = Columns(line, 11, 19);
    // Where a blank means one space, an amount of several spaces is not skipped. It trims to an
    // empty price, and the composer may then key the payment key alone if the subtotal is zero.
    bool skip = job.edition.payment_blank_means_one_space
                    ? (f.total.empty() || price_field.empty() || price_field == " ")
                    : (f.total.empty() || IsAllBlank(price_field));
    if (skip) return;
    f.price = Trim(price_field);
    calc(f.price, f.discount, f.addon);
  }
  f.linetype = linetype::kPayment;
  composer_.comms(f, job.ZeroSubtotal);
}

void Interpreter::Comment(Job& job, const std::string& line) {
  // The register family's last column goes before the edition's; 0 means that the family sets
  // none.
  int last = job.family.comment_last_column > 0 ? job.family.comment_last_column
                                                : job.edition.comment_last_column;
  std::string text = UpperCase1253(Columns(line, 7, static_cast<std::size_t>(last)));
  std::string prepared = prep_.PrepareText(text, false);
  // Cut after the preparation, so the limit counts characters as they are sent.
  Send("KXCO " + prepared.substr(0, job.edition.comment_characters_sent), 0);
  if (job.edition.comment_dash_line) Send("KXCO " + std::string(20, '-'), 0);
}

void Interpreter::Footer(Job& job, const std::string& line) {
  // Only stored here, and prepared already, so FooterBlock can send the text as it stands.
  job.footer_lines.push_back(prep_.PrepareFooterText(Columns(line, 7, 24)));
  FooterPending_ = -1;
}

void Interpreter::Programming(Job& job, const std::string& line) {
  LineFields& f = job.fields;
  std::string command = UpperCase1253(Trim(Columns(line, 6, 95)));
  // Trimming and upper case come before this test, so " ky12" is sent as "KY12", while "12"
  // becomes "KP12".
  if (!command.starts_with("KY")) command = "KP" + command;
  f.text = prep_.PrepareText(command, false);
  f.linetype = linetype::kProgramming;
  composer_.comms(f, job.ZeroSubtotal);
}

void Interpreter::ClosingPayment(const std::string& line) {
  // Goes straight to the link, so this record is neither counted in `payments` nor held back by
  // the zero-subtotal flag.
  Send("KXT" + Columns(line, 7, 7), -1);
  Send("KXCL", -1);
}

void Interpreter::FooterBlock(const std::vector<std::string>& footer_lines) {
  Send("KXCO " + std::string(18, '-'), -1);
  for (const std::string& text : footer_lines) Send("KXCO " + text + "\r\n", 0);
  for (int i = 0; i < 5; ++i) Send("KXCO", 0);
  // Cleared only after the last command, so the flag stays set if a send leaves by an exception;
  // the next getdata resets it.
  FooterPending_ = 0;
}

}  // namespace ermolux
