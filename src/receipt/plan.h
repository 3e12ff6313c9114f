// A job translated: the register commands to send, in order, each with the
// print file's line and column it came from and what it does at the
// register, and what the operator is shown between them. The translator
// (receipt/translator.h) makes it from the job's bytes and sends nothing; the
// job runner sends it and records each command's outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ermolux {

// What a command does at the register.
enum class CommandKind {
  kSale,         // a sale line's keys: minus, quantity, the sale itself, its item code line
  kModifier,     // a discount or surcharge, on the last item or on the whole receipt
  kSubtotal,     // the subtotal key ("KXST")
  kPayment,      // a payment, and the "pay" record's payment and clear key: settles the receipt
  kComment,      // a comment line inside the receipt
  kFooter,       // the footer block at the end of the job
  kDailyZ,       // the daily Z report of an "MKZ" record
  kProgramming,  // a raw programming command
};

// "sale", "modifier", "subtotal", "payment", "comment", "footer", "daily-z",
// "programming": how the ledger and the notes name a kind.
const char* CommandKindName(CommandKind kind);

struct PlannedCommand {
  // The command's bytes without the carriage return: Windows-1253 text and
  // register codes, as they go on the wire.
  std::string bytes;
  CommandKind kind = CommandKind::kSale;
  // Where it came from: the print file's line (from 1) and the first column
  // of the field that decided it (from 1); 0 for a command that no single
  // line gives (the footer block's dash line and trailer).
  std::int64_t line = 0;
  int column = 0;
  // A failure of this command is not shown to the operator (the exchange's
  // `Silent` -1): the closing payment's keys and the footer's dash line.
  bool silent = false;

  bool operator==(const PlannedCommand&) const = default;
};

// What the operator is shown while a job is read, at the moment it would be
// shown if the job were sent as it is read.
enum class PlanEventKind {
  kProgressMaximum,     // the progress bar's maximum becomes `value` (the line count, above 0)
  kProgressValue,       // the progress bar's value becomes `value` (the line about to be handled)
  kPrintingStatus,      // the status "printing, please wait", its title and a repaint
  kUnknownVatCategory,  // the warning box for a sale line of no VAT category; the job waits for OK
};

struct PlanEvent {
  // Shown just before command `before` is sent; the plan's command count
  // for an event after the last command.
  std::size_t before = 0;
  PlanEventKind kind = PlanEventKind::kProgressValue;
  int value = 0;
  std::int64_t line = 0;  // the print file's line it belongs to (from 1)

  bool operator==(const PlanEvent&) const = default;
};

struct Plan {
  std::vector<PlannedCommand> commands;
  std::vector<PlanEvent> events;  // in the order they are shown; `before` never decreases
  std::int64_t lines = 0;         // the print file's lines
  std::size_t unconvertible = 0;  // characters of a UTF-8 file that Windows-1253 lacks, read as "?"
};

}  // namespace ermolux
