// The whole plan checked before its first command: a job that would print
// less than its print file asks for is refused whole, never printed short.
// A sale line whose VAT rate matches no category would be skipped after a
// warning (the receipt under-declares the sale), and every sale line would
// be when vats.dat is missing, short, unreadable or holds a rate that is
// not a finite number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "receipt/plan.h"
#include "settings/job_settings.h"
#include "settings/vat_file.h"

namespace ermolux {

// What is wrong with vats.dat at `path` for a job (UTF-8 Greek, naming the
// file), with the rates it holds in `rates`; nothing when it is sound.
std::optional<std::string> VatFileProblem(const std::string& path, VatRates& rates);

// Throws JobRefused when the plan, translated from `bytes` under `settings`
// with the rates of a vats.dat that has `vat_problem`, drops a sale: the
// first sale line of no VAT category (its line, column 69 and rate), or any
// sale line that takes its category from a vats.dat that cannot be used.
void RefuseDroppedSales(const Plan& plan, std::string_view bytes, const JobSettings& settings,
                        const std::optional<std::string>& vat_problem);

}  // namespace ermolux
