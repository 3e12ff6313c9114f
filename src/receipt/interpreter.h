// The print-file interpreter `getdata`: reads one print file from its first
// line to its last and drives the register line by line, in file order (sale
// lines, discounts and surcharges, subtotals, payments, comments, footer lines,
// programming commands, the daily Z report). Most lines go to the composer
// `comms`; comments, closing payments and the footer block are sent here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/edition.h"
#include "common/operator_view.h"
#include "common/whole_file.h"
#include "link/command_sender.h"
#include "receipt/composer.h"
#include "receipt/text_prep.h"
#include "settings/parameters.h"
#include "settings/vat_file.h"

namespace ermolux {

class Interpreter {
 public:
  // `LastAnswer` and `FooterPending` are the main window's members.
  // `run_daily_z` runs the steps of the report entry `zrep021`. `vat_file`
  // is the VAT category file that every sale line sees as it is then.
  Interpreter(CommandSender& link, OperatorView& view, TextPreparer& prep, Edition edition,
              std::string& LastAnswer, std::int16_t& FooterPending,
              std::function<void()> run_daily_z, std::string vat_file = "vats.dat");

  // Interprets one print file and sends its commands. The first reading checks
  // the fields that are keyed as written (receipt/job_check.h): a job with a
  // field that may not be keyed throws JobRefused before anything is sent.
  // Throws ermolux::Failure
  // (number and description) when the file cannot be opened or read, and when
  // the text preparation or the Z report fails; the job ends at that line and
  // commands already sent stay sent. The file is closed on every path.
  void getdata(const std::string& job_path, const Parameters& settings);

  // Lines of the last job (its first reading), for the station's log.
  std::int64_t LineCount() const { return line_count_; }

 private:
  struct Job;

  void Sale(Job& job, const std::string& line);
  void Discount(Job& job, const std::string& line);
  void Subtotal(Job& job, const std::string& line);
  void Modifier(Job& job, const std::string& line);
  void Payment(Job& job, const std::string& line);
  void Comment(Job& job, const std::string& line);
  void Footer(Job& job, const std::string& line);
  void Programming(Job& job, const std::string& line);
  void ClosingPayment(const std::string& line);
  void FooterBlock(const std::vector<std::string>& footer_lines);
  std::string SaleCategory(const Job& job, const std::string& line);
  void Send(const std::string& command, std::int16_t silent);

  CommandSender& link_;
  OperatorView& view_;
  TextPreparer& prep_;
  Edition edition_;
  std::string& LastAnswer_;
  std::int16_t& FooterPending_;
  std::function<void()> run_daily_z_;
  std::string vat_file_;
  // The five rates of vats.dat written for the comparison with a sale line's
  // rate (RateWithTwoDecimals), read again whenever the file changes.
  ParsedFile<std::array<std::string, kVatCategories>> vat_rates_;
  Composer composer_;
  std::int64_t line_count_ = 0;
};

// A VAT rate written for the category comparison: two decimals with a decimal
// point, the third decimal rounded half away from zero as the number is
// written in its shortest form (6.125 gives 6.13). Not a finite number: "0.00".
std::string RateWithTwoDecimals(double rate);

// The VAT rate field of a sale line written for the comparison: points become
// commas; a number (sign, digits, at most one decimal comma) is written with
// RateWithTwoDecimals; any other text is returned with its points turned to commas.
std::string LineRateWithTwoDecimals(const std::string& field);

}  // namespace ermolux
