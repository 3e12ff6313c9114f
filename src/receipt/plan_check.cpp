/*
 * Decides from a finished plan whether the job must be refused before sending. VatFileProblem
 * loads the rates and words what is wrong with their file; RefuseDroppedSales takes that wording,
 * looks for sales that depend on the rates, and throws JobRefused. The job's bytes are read again
 * only to quote the offending rate in the message.
 */
#include "receipt/plan_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/text_fields.h"
#include "receipt/job_check.h"
#include "receipt/print_file.h"
#include "receipt/print_format.h"

namespace ermolux {
namespace {

// The VAT rate field of a sale line: columns 69 to 73.
constexpr std::size_t kRateFirst = 69;
constexpr std::size_t kRateLast = 73;
constexpr std::size_t kVatFileBytes = sizeof(double) * kVatCategories;

// The print file's line `number` (from 1), as the translator read it.
std::string LineOf(std::string_view bytes, std::int64_t number) {
  // Columns are counted in the converted Windows-1253 line, so it is read through PrintFileReader,
  // not cut from the raw bytes. The result is a copy because the view dies with the reader.
  PrintFileReader reader(bytes, DetectPrintFileFormat(bytes, EncodingFromEnvironment()));
  std::string_view line;
  for (std::int64_t n = 1; reader.ReadLine(line); ++n)
    if (n == number) return std::string(line);
  return {};
}

}  // namespace

// The rates are reset first, so an early return leaves no values from a previous job. The file is
// tested before it is read, and a larger file than needed passes.
std::optional<std::string> VatFileProblem(const std::string& path, VatRates& rates) {
  rates = VatRates{};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return "Το αρχείο " + path + " με τους συντελεστές ΦΠΑ λείπει (" + std::strerror(errno) + ").";
  if (!S_ISREG(info.st_mode))
    return "Το " + path + " με τους συντελεστές ΦΠΑ δεν είναι κανονικό αρχείο.";
  if (static_cast<std::size_t>(info.st_size) < kVatFileBytes)
    return "Το αρχείο " + path + " με τους συντελεστές ΦΠΑ έχει " + std::to_string(info.st_size) +
           " αντί για " + std::to_string(kVatFileBytes) + " bytes.";
  if (ReadVatRates(rates, path) != 0)
    return "Το αρχείο " + path + " με τους συντελεστές ΦΠΑ δεν διαβάζεται.";
  // NaN compares false with 0, so isfinite is needed beside the sign test. Index 0 is reported as
  // category 1.
  for (std::size_t i = 0; i < rates.size(); ++i)
    if (!std::isfinite(rates[i]) || rates[i] < 0)
      return "Ο συντελεστής ΦΠΑ της κατηγορίας " + std::to_string(i + 1) + " στο " + path +
             " δεν είναι αριθμός.";
  return std::nullopt;
}

void RefuseDroppedSales(const Plan& plan, std::string_view bytes, const JobSettings& settings,
                        const std::optional<std::string>& vat_problem) {
  // A sale line's category comes from vats.dat unless its department keys it.
  bool takes_categories = false;
  for (const PlanEvent& event : plan.events)
    if (event.kind == PlanEventKind::kUnknownVatCategory) takes_categories = true;
  if (!settings.direct_departments)
    for (const PlannedCommand& command : plan.commands)
      if (command.kind == CommandKind::kSale) takes_categories = true;
  // A bad rate file alone does not refuse a job: one without dependent sales passes. This comes
  // before the per-line refusal so that the message names the file's fault.
  if (vat_problem && takes_categories) {
    // The first sale line that would take its category from vats.dat, named
    // by its line, column and rate.
    std::int64_t first = 0;
    auto earliest = [&first](std::int64_t line) {
      if (line > 0 && (first == 0 || line < first)) first = line;
    };
    for (const PlanEvent& event : plan.events)
      if (event.kind == PlanEventKind::kUnknownVatCategory) earliest(event.line);
    if (!settings.direct_departments)
      for (const PlannedCommand& command : plan.commands)
        if (command.kind == CommandKind::kSale) earliest(command.line);
    std::string named;
    if (first > 0) {
      std::string rate = Columns(LineOf(bytes, first), kRateFirst, kRateLast);
      // For an all-blank field this erases everything; npos + 1 then wraps to 0, and the second
      // erase acts on an empty string.
      rate.erase(0, rate.find_first_not_of(' '));
      rate.erase(rate.find_last_not_of(' ') + 1);
      named = " (η πρώτη: γραμμή " + std::to_string(first) + ", στήλη " + std::to_string(kRateFirst) +
              ", συντελεστής «" + rate + "»)";
    }
    throw JobRefused(*vat_problem + " Οι πωλήσεις της εργασίας δεν έχουν κατηγορία ΦΠΑ" + named +
                     "· η απόδειξη δεν στάλθηκε.");
  }
  // The first such event ends the job by throwing, so later ones go unreported.
  for (const PlanEvent& event : plan.events) {
    if (event.kind != PlanEventKind::kUnknownVatCategory) continue;
    JobFieldProblem problem;
    problem.line = event.line;
    problem.column = kRateFirst;
    problem.field = "συντελεστής ΦΠΑ χωρίς κατηγορία στο vats.dat";
    problem.text = Columns(LineOf(bytes, event.line), kRateFirst, kRateLast);
    throw JobRefused(problem);
  }
}

}  // namespace ermolux
