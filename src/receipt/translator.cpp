/*
 * Turns one print file into a plan of register commands in a single pass. Each line is checked,
 * then handled according to its marker: it either fills the shared line fields and hands them to
 * `comms`, adds commands directly, or only changes the job's state. Some fields and the
 * zero-subtotal flag outlive their line, so lines must be given in file order. Footer texts are
 * held back until the last line is read; `Finish` then adds them as a block and puts the progress
 * maximum in front.
 */
#include "receipt/translator.h"

#include <algorithm>
#include <array>
#include <climits>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "common/amount.h"
#include "common/failure.h"
#include "common/text_fields.h"
#include "receipt/composer.h"
#include "receipt/job_check.h"
#include "receipt/print_file.h"
#include "receipt/record_table.h"
#include "receipt/vat_category.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

constexpr std::string_view kCommentCommand = "KXCO ";
constexpr std::size_t kCommentDashes = 20;
constexpr std::size_t kFooterDashes = 18;
constexpr int kFooterTrailer = 5;  // "KXCO" commands after the footer texts

bool StartsWith(std::string_view text, char ch) { return !text.empty() && text.front() == ch; }

void AppendUpperCase(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  std::transform(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(start),
                 UpperCaseByte1253);
}

// True when the text reads as a number equal to zero, with a point or a comma.
bool ReadsAsZero(std::string_view text) {
  const auto number = ReadPlainNumber(text, ".,");
  return number && number->IsZero();
}

// Two-digit departments and their keys; other department texts are keyed as written.
std::string_view DepartmentKey(std::string_view department, const EditionRow& rules) {
  static constexpr std::pair<std::string_view, std::string_view> kCommon[] = {
      {"10", "0"}, {"11", "A"}, {"12", "B"}, {"13", "C"}, {"14", "D"}};
  for (const auto& [number, key] : kCommon)
    if (department == number) return key;
  if (department == "15") return rules.department15;
  if (department == "16") return rules.department16;
  return department;
}

int Clamped(std::int64_t count) { return static_cast<int>(std::min<std::int64_t>(count, INT_MAX)); }

// The categories of the rate fields seen so far in the job: a job has few
// distinct rates, and each is written for the comparison once.
class RateMemo {
 public:
  explicit RateMemo(const VatRates& rates) : categories_(rates) {}

  std::string_view CategoryOf(std::string_view rate_field) {
    // An unused slot has an empty field, so without `used` an empty rate field would match it and
    // get an empty category without being looked up.
    for (const Entry& entry : entries_)
      if (entry.used && entry.field == rate_field) return entry.category;
    // Slots are replaced in turn: the ninth distinct rate overwrites the first, which is worked
    // out again if it returns.
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    entry.used = true;
    entry.field.assign(rate_field);
    entry.category = categories_.CategoryOf(rate_field);
    return entry.category;
  }

 private:
  struct Entry {
    bool used = false;
    std::string field;
    std::string_view category;
  };
  VatCategories categories_;
  std::array<Entry, 8> entries_{};
  std::size_t next_ = 0;
};

// One job being translated: the carried fields and the job's state.
class Translation {
 public:
  // Settings and preparer are held by reference and must outlive this object; `settings.family`
  // must not be null.
  Translation(const JobSettings& settings, const VatRates& rates, Edition edition, TextPreparer& prep)
      : settings_(settings),
        family_(*settings.family),
        edition_(edition),
        rules_(EditionRowOf(edition)),
        prep_(prep),
        rates_(rates) {
    fields_.curr = settings.payment;
    fields_.keyboff = settings.keyboard_off;
  }

  void Line(std::string_view line, std::int64_t number);
  Plan Finish(std::int64_t lines, std::size_t unconvertible);

 private:
  void Sale(std::string_view line);
  void Discount(std::string_view line);
  void Modifier(std::string_view line);
  void Payment(std::string_view line);
  void Comment(std::string_view line);
  void Footer(std::string_view line);
  void Programming(std::string_view line);
  void ClosingPayment(std::string_view line);
  std::string_view SaleCategory(std::string_view line);
  void QuantityInText();
  void Compose(std::int16_t kind) {
    fields_.linetype = kind;
    comms(fields_, ZeroSubtotal_, edition_, number_, plan_);
  }
  // The new command takes the current `number_`, so set that first. Fill in the bytes before
  // adding another command, as a growing list may move its elements.
  PlannedCommand& Add(CommandKind kind, std::size_t column, bool silent = false) {
    PlannedCommand& command = plan_.commands.emplace_back();
    command.kind = kind;
    command.line = number_;
    command.column = static_cast<int>(column);
    command.silent = silent;
    return command;
  }

  const JobSettings& settings_;
  const RegisterFamilyRow& family_;
  Edition edition_;
  const EditionRow& rules_;
  TextPreparer& prep_;
  RateMemo rates_;

  Plan plan_;
  std::int64_t number_ = 0;  // the line being translated
  LineFields fields_;        // text, CODE, quantity and total are carried from line to line
  // True until the first subtotal record, then holds the answer of the latest one for the lines
  // after it.
  bool ZeroSubtotal_ = true;
  std::int64_t payments_ = 0;
  struct FooterLine {
    std::string text;
    std::int64_t line;
  };
  std::vector<FooterLine> footer_lines_;
  std::string text_;  // a text on its way to the preparation
  std::string value_;
};

void Translation::Line(std::string_view line, std::int64_t number) {
  number_ = number;
  LineFields& f = fields_;
  f.price.clear();
  f.discount.clear();
  f.addon.clear();
  f.percentdis.clear();
  f.percentadd.clear();
  f.vat.clear();
  plan_.events.push_back(
      {plan_.commands.size(), PlanEventKind::kProgressValue, Clamped(number), number});

  switch (ClassifyRecord(line)) {
    case RecordKind::DailyZ:
      Add(CommandKind::kDailyZ, field::kMarkerColumn).bytes.assign(kDailyZCommand);
      break;
    case RecordKind::Sale:
      Sale(line);
      break;
    case RecordKind::Discount:
      Discount(line);
      break;
    case RecordKind::Subtotal:
      ZeroSubtotal_ = ReadsAsZero(TrimView(FieldOf(line, field::kSubtotalValue)));
      break;
    case RecordKind::Modifier:
      Modifier(line);
      break;
    case RecordKind::Payment:
      Payment(line);
      break;
    case RecordKind::Comment:
      if (settings_.comments_on()) Comment(line);
      break;
    case RecordKind::Footer:
      if (settings_.comments_on()) Footer(line);
      break;
    case RecordKind::Programming:
      Programming(line);
      break;
    case RecordKind::ClosingPayment:
      ClosingPayment(line);
      break;
    case RecordKind::None:
      break;
  }
}

std::string_view Translation::SaleCategory(std::string_view line) {
  fields_.vat_column = field::kSaleRate.first;
  // The rate gives the category unless direct departments are on and columns 74-76 are not blank:
  // " 12" is then trimmed and keyed as "B". `vat_column` moves along, so that it names the field
  // the category came from.
  std::string_view vat = rates_.CategoryOf(TrimView(FieldOf(line, field::kSaleRate)));
  if (settings_.direct_departments) {
    const std::string_view department = FieldOf(line, field::kSaleDepartment);
    if (!IsAllBlank(department)) {
      vat = DepartmentKey(TrimView(department), rules_);
      fields_.vat_column = field::kSaleDepartment.first;
    }
  }
  return vat;
}

// The quantity in the description, when it is not one piece.
void Translation::QuantityInText() {
  if (family_.quantity == QuantityInText::CutTo24) {
    if (text_.size() > 24) text_.resize(24);
  } else if (family_.quantity == QuantityInText::Prefix) {
    // Whole part, point and three decimals are needed; a shorter quantity
    // (no decimals) gets no prefix.
    const std::string& q = fields_.quantity;
    // The size test keeps `size() - 4` from wrapping. "2.000" gives the prefix "2* " and room for
    // 17 characters of description, 20 in all; "1.250" gives "1,250* " and room for 12, 19 in all.
    if (q.size() >= 4) {
      const std::string whole = q.substr(0, q.size() - 4);
      std::size_t room;
      std::string prefix;
      if (q.ends_with("000")) {
        prefix = whole + "* ";
        room = 18 > whole.size() ? 18 - whole.size() : 0;
      } else {
        prefix = whole + "," + q.substr(q.size() - 3) + "* ";
        room = 13 > whole.size() ? 13 - whole.size() : 0;
      }
      text_ = prefix + text_.substr(0, room);
    }
    if (text_.size() > 20) text_.resize(20);
  }
}

void Translation::Sale(std::string_view line) {
  LineFields& f = fields_;
  text_.clear();
  if (settings_.descriptions != Descriptions::kOff && family_.description_last_column > 0)
    AppendUpperCase(FieldOf(line, {field::kSaleDescriptionFirst,
                                   static_cast<std::size_t>(family_.description_last_column)}),
                    text_);

  std::string_view price = FieldOf(line, field::kSalePrice);
  // Compared before trimming: six blanks mean a price of 1, whereas nine blanks, on a line that
  // reaches column 65, are trimmed to an empty price.
  if (price == "      ") price = "1";  // the line ends at column 62
  f.price.assign(TrimView(price));
  f.quantity.assign(TrimView(FieldOf(line, field::kSaleQuantity)));
  f.vat.assign(SaleCategory(line));

  if (settings_.item_codes != ItemCodes::kNone) {
    // Assigning the type letter drops the code carried from an earlier sale. The code columns
    // follow untrimmed, with control bytes blanked one for one so that no character shifts.
    f.CODE.assign(1, settings_.item_codes == ItemCodes::kNumeric ? 'N' : 'A');
    for (char ch : FieldOf(line, field::kSaleCode))
      f.CODE += static_cast<unsigned char>(ch) < 32 && ch != '\r' && ch != '\n' ? ' ' : ch;
  }

  if (settings_.quantity_in_text && settings_.descriptions == Descriptions::kOn && f.quantity != "1.000")
    QuantityInText();

  f.text.clear();
  prep_.AppendPreparedText(text_, true, f.text);

  // Without a category the sale gives a warning event and no command. Its text and quantity are
  // already stored by now, so they carry on to later lines all the same.
  if (f.vat.empty()) {
    plan_.events.push_back({plan_.commands.size(), PlanEventKind::kUnknownVatCategory, 0, number_});
    return;
  }
  Compose(linetype::kSale);
}

void Translation::Discount(std::string_view line) {
  LineFields& f = fields_;
  f.discount.assign(TrimView(FieldOf(line, field::kDiscountAmount)));
  calc(f.price, f.discount, f.addon);
  // A minus here means a surcharge, the reverse of the item modifiers: the sign is dropped, up to
  // 7 characters move to `addon`, and `calc` runs again on the moved amount.
  if (StartsWith(f.discount, '-')) {
    f.addon.assign(std::string_view(f.discount).substr(1, 7));
    f.discount.clear();
    calc(f.price, f.discount, f.addon);
  }
  Compose(linetype::kReceiptDiscount);
}

void Translation::Modifier(std::string_view line) {
  LineFields& f = fields_;
  // Separators are dropped, not converted: "-1,50" becomes "-150", while "-10%" stays as it is.
  // The last character then picks percent or amount, and a leading minus picks discount over
  // surcharge.
  value_.clear();
  for (char ch : TrimView(FieldOf(line, field::kModifierValue)))
    if (ch != ',' && ch != '.') value_ += ch;
  const std::string_view text =
      family_.modifier_text ? TrimView(FieldOf(line, field::kModifierText)) : std::string_view();
  f.text.clear();
  prep_.AppendPreparedText(text, false, f.text);

  const std::string_view value = value_;
  if (!value.empty() && value.back() == '%') {
    const std::string_view percent = value.substr(0, value.size() - 1);
    if (StartsWith(percent, '-')) {
      f.percentdis.assign(TrimLeftView(percent.substr(1, 8)));
      if (f.percentdis.empty() || ReadsAsZero(f.percentdis)) return;
      Compose(linetype::kItemPercentDiscount);
    } else {
      f.percentadd.assign(percent);
      if (f.percentadd.empty() || f.percentadd == "0") return;
      Compose(linetype::kItemPercentSurcharge);
    }
  } else if (StartsWith(value, '-')) {
    f.discount.assign(TrimView(value.substr(1, 8)));
    Compose(linetype::kItemAmountDiscount);
  } else {
    f.addon.assign(value);
    Compose(linetype::kItemAmountSurcharge);
  }
}

void Translation::Payment(std::string_view line) {
  LineFields& f = fields_;
  // Counted before any test; in mode 2 this lets the job's first payment record through with total
  // "2", whatever the line holds, and stops the later ones.
  ++payments_;
  if (settings_.payment == PaymentMode::kMode2) {
    f.total = "2";
    f.price.clear();
    if (payments_ != 1) return;  // only the first payment record of the job
  } else {
    f.total.assign(FieldOf(line, field::kPaymentKey));
    const std::string_view price = FieldOf(line, field::kPaymentAmount);
    // Under the first rule only a missing amount or a single space is skipped, so nine blanks pass
    // and are trimmed to an empty price. `total` is already set, so a skipped record still changes
    // the carried value.
    const bool skip = rules_.payment_blank_means_one_space
                          ? (f.total.empty() || price.empty() || price == " ")
                          : (f.total.empty() || IsAllBlank(price));
    if (skip) return;
    f.price.assign(TrimView(price));
    calc(f.price, f.discount, f.addon);
  }
  Compose(linetype::kPayment);
}

void Translation::Comment(std::string_view line) {
  const int last =
      family_.comment_last_column > 0 ? family_.comment_last_column : rules_.comment_last_column;
  text_.clear();
  AppendUpperCase(FieldOf(line, {field::kCommentTextFirst, static_cast<std::size_t>(last)}), text_);
  value_.clear();
  // Prepared into `value_` rather than the shared text field, so a comment does not disturb the
  // text carried between lines.
  prep_.AppendPreparedText(text_, false, value_);
  std::string& bytes = Add(CommandKind::kComment, field::kCommentTextFirst).bytes;
  bytes.assign(kCommentCommand);
  bytes.append(std::string_view(value_).substr(0, rules_.comment_characters_sent));
  if (rules_.comment_dash_line)
    Add(CommandKind::kComment, field::kCommentTextFirst)
        .bytes.assign(kCommentCommand)
        .append(kCommentDashes, '-');
}

void Translation::Footer(std::string_view line) {
  // Prepared at once but only stored, as the block is planned in `Finish`. The line number is kept
  // because `number_` will have moved on by then.
  footer_lines_.push_back({prep_.PrepareFooterText(FieldOf(line, field::kFooterText)), number_});
}

void Translation::Programming(std::string_view line) {
  text_.clear();
  AppendUpperCase(TrimView(FieldOf(line, field::kProgrammingCommand)), text_);
  // Tested after trimming and upper-casing, so "ky5" goes on as "KY5", while "5" becomes "KP5".
  if (!text_.starts_with("KY")) text_.insert(0, "KP");
  fields_.text.clear();
  prep_.AppendPreparedText(text_, false, fields_.text);
  Compose(linetype::kProgramming);
}

void Translation::ClosingPayment(std::string_view line) {
  // Bypasses `comms` and the text preparation, so the key at column 7 goes into the command as
  // written.
  Add(CommandKind::kPayment, field::kClosingKey.first, true)
      .bytes.assign("KXT")
      .append(FieldOf(line, field::kClosingKey));
  Add(CommandKind::kPayment, field::kClosingKey.first, true).bytes.assign("KXCL");
}

Plan Translation::Finish(std::int64_t lines, std::size_t unconvertible) {
  if (!footer_lines_.empty()) {
    // The footer block: lines of its own at the end of the job.
    number_ = 0;
    Add(CommandKind::kFooter, 0, true).bytes.assign(kCommentCommand).append(kFooterDashes, '-');
    for (const FooterLine& footer : footer_lines_) {
      // Each footer text points to its own line; the dashes before and the trailers after carry 0,
      // since no line of the file holds them.
      number_ = footer.line;
      Add(CommandKind::kFooter, field::kFooterText.first)
          .bytes.assign(kCommentCommand)
          .append(footer.text)
          .append("\r\n");
    }
    number_ = 0;
    for (int i = 0; i < kFooterTrailer; ++i) Add(CommandKind::kFooter, 0).bytes.assign("KXCO");
  }
  // The progress bar's maximum comes first, before anything of the job;
  // an empty file leaves the bar as it was.
  if (lines > 0)
    plan_.events.insert(plan_.events.begin(), {0, PlanEventKind::kProgressMaximum, Clamped(lines), 0});
  plan_.lines = lines;
  plan_.unconvertible = unconvertible;
  // A plain return would copy the member, so it is moved out; that leaves the object spent, and
  // `Finish` may be called only once.
  return std::move(plan_);
}

}  // namespace

Plan Translate(std::string_view bytes, const JobSettings& settings, const VatRates& rates,
               Edition edition, TextPreparer& prep, PrintEncoding encoding) {
  PrintFileReader reader(bytes, DetectPrintFileFormat(bytes, encoding));
  Translation translation(settings, rates, edition, prep);
  // After a failure of the text preparation only the check goes on, so that
  // a job with a field that may not be keyed is refused as such.
  std::exception_ptr failure;
  std::int64_t number = 0;
  std::string_view line;
  while (reader.ReadLine(line)) {
    ++number;
    if (auto problem = CheckJobLine(line, number, settings, edition))
      throw JobRefused(std::move(*problem));
    if (failure) continue;
    try {
      translation.Line(line, number);
    } catch (const Failure&) {
      failure = std::current_exception();
    }
  }
  // Thrown before `Finish`, so the commands planned up to the failing line are dropped with the
  // job.
  if (failure) std::rethrow_exception(failure);
  return translation.Finish(number, reader.Unconvertible());
}

}  // namespace ermolux
