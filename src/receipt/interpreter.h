// The bridge from a job file to the register for the callers of the old
// interpreter `getdata` (the polling loop, the unattended job), until the
// job runner sends plans itself and this file goes: it reads the file,
// translates it (receipt/translator.h), then sends the plan through the link
// it is given and shows the plan's events through the view, as the
// interpreter did while it read the file. Nothing else in receipt/ sends or
// shows anything.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/edition.h"
#include "common/operator_view.h"
#include "link/command_sender.h"
#include "receipt/plan.h"
#include "receipt/text_prep.h"
#include "receipt/translator.h"
#include "receipt/vat_category.h"
#include "settings/parameters.h"
#include "settings/vat_file.h"

namespace ermolux {

class Interpreter {
 public:
  // `answer` receives the answer of every exchange. `footer_flag` is the
  // window's footer flag, which the translation no longer needs: it is kept
  // at 0. `run_daily_z` runs the steps of the report entry `zrep021` where a
  // daily Z record stands. `vat_file` is the VAT category file, read once
  // per job.
  Interpreter(CommandSender& link, OperatorView& view, TextPreparer& prep, Edition edition,
              std::string& answer, std::int16_t& footer_flag, std::function<void()> run_daily_z,
              std::string vat_file = "vats.dat");

  // Reads and translates one print file, then sends its commands. A job with
  // a field that may not be keyed throws JobRefused, and one whose text
  // preparation fails throws that ermolux::Failure, both before anything is
  // sent. Throws ermolux::Failure (number and description) when the file
  // cannot be opened or read, and when the Z report fails (the commands
  // before it stay sent).
  void getdata(const std::string& job_path, const Parameters& settings);

  // Lines of the last job translated, for the station's log.
  std::int64_t LineCount() const { return line_count_; }

 private:
  void Show(const PlanEvent& event);

  CommandSender& link_;
  OperatorView& view_;
  TextPreparer& prep_;
  Edition edition_;
  std::string& answer_;
  std::int16_t& footer_flag_;
  std::function<void()> run_daily_z_;
  std::string vat_file_;
  std::int64_t line_count_ = 0;
};

// The print file at `path`, read whole; only an ordinary file is read, and
// opening one never blocks. Throws ermolux::Failure: the errno's number for a
// file that cannot be opened or read, 75 for anything but an ordinary file.
std::string ReadPrintFile(const std::string& path);

}  // namespace ermolux
