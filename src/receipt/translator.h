// The translator: the bytes of one print file, the job's settings, the VAT
// rates and the edition in, the plan of the job's commands out
// (receipt/plan.h). It reads the print file from its first line to its last,
// once, in file order: sale lines, discounts and surcharges, subtotals,
// payments, comments, footer lines, programming commands and the daily Z
// report; most lines go to the composer `comms`, comments, closing payments
// and the footer block are planned here. It sends nothing, shows nothing and
// keeps nothing from one job to the next.
#pragma once

#include <string_view>

#include "common/edition.h"
#include "receipt/plan.h"
#include "receipt/print_format.h"
#include "receipt/text_prep.h"
#include "settings/job_settings.h"
#include "settings/vat_file.h"

namespace ermolux {

// What a daily Z record ("MKZ") sends: the register's daily Z report, the
// same bytes as the report entry `zrep021` of the station's report menu.
inline constexpr std::string_view kDailyZCommand = "KX021T1";

// The warning shown for a sale line whose VAT rate matches no category
// (PlanEventKind::kUnknownVatCategory): exclamation icon, one OK button, the
// program's title as caption. UTF-8.
inline constexpr const char* kUnknownVatCategoryWarning = "Ανύπαρκτη κατηγορία ΦΠΑ ";

// Translates one job. `bytes` are the print file's bytes as read (line ends
// and encoding are found in them; `encoding` may force the encoding, as
// ERMOLUX_ENCODING does). `rates` are the five categories' rates, read once
// for the job. `prep` prepares the texts (its converter is created at the
// first text that needs it and kept).
//
// Every line is checked first (receipt/job_check.h): a job with a field that
// may not be keyed throws JobRefused. A failure of the text preparation on
// any line throws that ermolux::Failure. Either way the whole job is refused
// and nothing of it is to be sent.
Plan Translate(std::string_view bytes, const JobSettings& settings, const VatRates& rates,
               Edition edition, TextPreparer& prep, PrintEncoding encoding = PrintEncoding::Auto);

}  // namespace ermolux
