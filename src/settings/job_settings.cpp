/*
 * Turns the settings texts into enums and booleans by exact, case-sensitive comparison. A text
 * that matches no case leaves the default that JobSettings declares.
 */
#include "settings/job_settings.h"

namespace ermolux {

JobSettings JobSettingsFrom(const Parameters& params) {
  JobSettings s;
  s.port = params.Port;
  s.baud = params.Baud;
  s.file = params.file;
  s.location = params.location;
  s.converter = params.convert2;
  // An empty text counts as set too, and the StartUp reader leaves it empty because it skips that
  // key.
  s.defacto_job = params.defacto != "no";
  if (params.multi == "true") s.mode = JobMode::kPrintManager;
  // The file reader cuts this value to four columns, so "false" arrives as "fals".
  if (params.multi == "fals") s.mode = JobMode::kSingleJob;
  s.ecrt = params.ecrt;
  // Keeps a pointer, not a copy: the row must outlive the settings.
  s.family = &RegisterFamilyOf(params.ecrt);
  if (params.descpr == "fals") s.descriptions = Descriptions::kOff;
  if (params.descpr == "true") s.descriptions = Descriptions::kOn;
  const std::string code_mode = params.CODEPR.substr(0, 6);
  if (code_mode == "true N") s.item_codes = ItemCodes::kNumeric;
  if (code_mode == "true A") s.item_codes = ItemCodes::kAlphanumeric;
  if (params.comment == "true" || params.comment == "TRUE") s.comments = Comments::kOn;
  if (params.comment == "fals") s.comments = Comments::kOff;
  if (params.curr == "0") s.payment = PaymentMode::kMode0;
  if (params.curr == "1") s.payment = PaymentMode::kMode1;
  if (params.curr == "2") s.payment = PaymentMode::kMode2;
  if (params.curr == "3") s.payment = PaymentMode::kMode3;
  s.keyboard_off = params.keyboff == "true";
  s.direct_departments = params.ddep == "true";
  s.quantity_in_text = params.qua == "true";
  s.delay = params.DLAY;
  return s;
}

}  // namespace ermolux
