// What the operator sees while a job runs: the job runner tells the station
// each event of the plan and each command's outcome, and this shows them as
// the window always has (the progress bar, the printing status, the VAT
// warning, a refused or unanswered command's box, the daily Z report's
// texts), asks the operator about a job left open, and tells the runner's
// own messages.
#pragma once

#include <functional>
#include <string>

#include "common/operator_view.h"
#include "ledger/job_runner.h"

namespace ermolux {

class JobPresenter : public JobObserver {
 public:
  struct Hooks {
    // Around the daily Z report of an "MKZ" record: the report's texts.
    std::function<void()> before_daily_z;
    std::function<void()> after_daily_z;
    // After every command: what came of it (monitoring, the service's watchdog).
    std::function<void(const ExchangeOutcome&)> command_done;
  };

  // `last_answer` is the window's member that receives every answer.
  JobPresenter(OperatorView& view, std::string& last_answer, Hooks hooks);

  void Event(const PlanEvent& event) override;
  void BeforeCommand(const PlannedCommand& command) override;
  void AfterCommand(const PlannedCommand& command, const ExchangeOutcome& outcome) override;
  bool ContinueOpenJob(const OpenJobQuestion& question) override;
  void Tell(const std::string& text) override;

 private:
  OperatorView& view_;
  std::string& last_answer_;
  Hooks hooks_;
};

}  // namespace ermolux
