// The settings of the station and its jobs as the code decides on them:
// booleans and enums, read once from the texts of param.ini (or of the
// command line, which fills the same record). param.ini keeps the texts the
// dialog writes; nothing but this reader compares them.
#pragma once

#include <string>

#include "common/edition.h"
#include "settings/parameters.h"

namespace ermolux {

// `multi`: "true" keeps taking jobs, "fals" ends after one; any other text
// leaves the polling loop idle.
enum class JobMode { kIdle, kSingleJob, kPrintManager };

// `descpr`: "fals" prints no descriptions; "true" prints them and allows the
// quantity in them; any other text prints them without a quantity.
enum class Descriptions { kOff, kOn, kWithoutQuantity };

// `CODEPR`: its first six characters "true N" or "true A"; anything else: none.
enum class ItemCodes { kNone, kNumeric, kAlphanumeric };

// `comment`: comment and footer records are printed for "true" or "TRUE";
// the window says "no" only for "fals", so a third value is kept apart.
enum class Comments { kOn, kOff, kOtherwiseOff };

// `curr`: how payment records are read and keyed ("0" to "3"); any other
// text keys no payment.
enum class PaymentMode { kNone, kMode0, kMode1, kMode2, kMode3 };

struct JobSettings {
  // The port's name and the baud rate, as the settings give them.
  std::string port;
  std::string baud;
  // Where jobs are found: the job name or pattern and its folder, and the
  // outside converter's command (empty: none), as the settings give them.
  std::string file;
  std::string location;
  std::string converter;
  // `defacto` is anything but "no": print-manager mode looks for noname.prn.
  bool defacto_job = false;
  JobMode mode = JobMode::kIdle;
  // The register family's name as written (the window shows it) and its row.
  std::string ecrt;
  const RegisterFamilyRow* family = &RegisterFamilyOf("");
  Descriptions descriptions = Descriptions::kWithoutQuantity;
  ItemCodes item_codes = ItemCodes::kNone;
  Comments comments = Comments::kOtherwiseOff;
  PaymentMode payment = PaymentMode::kNone;
  bool keyboard_off = false;        // `keyboff` "true"
  bool direct_departments = false;  // `ddep` "true"
  bool quantity_in_text = false;    // `qua` "true"
  // The command line's delay field, kept as given (nothing reads it).
  std::string delay;

  bool comments_on() const { return comments == Comments::kOn; }
  bool operator==(const JobSettings&) const = default;
};

// The typed settings of the texts in `params`.
JobSettings JobSettingsFrom(const Parameters& params);

}  // namespace ermolux
