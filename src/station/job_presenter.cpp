/*
 * Turns a running job's callbacks into calls on the operator's view. BeforeCommand and
 * AfterCommand bracket a command; the latter stores the answer first, then shows boxes, then calls
 * the hooks, so a hook that reads the shared answer string finds this command's answer. Hooks left
 * empty are skipped. The view and the answer string are held by reference and must outlive the
 * presenter.
 */
#include "station/job_presenter.h"

#include <utility>

#include "common/state_texts.h"
#include "link/exchange_trace.h"
#include "receipt/translator.h"
#include "station/exchange_presenter.h"

namespace ermolux {

JobPresenter::JobPresenter(OperatorView& view, std::string& last_answer, Hooks hooks)
    : view_(view), last_answer_(last_answer), hooks_(std::move(hooks)) {}

void JobPresenter::Event(const PlanEvent& event) {
  switch (event.kind) {
    case PlanEventKind::kProgressMaximum:
      view_.SetProgressMaximum(event.value);
      break;
    case PlanEventKind::kProgressValue:
      view_.SetProgressValue(event.value);
      break;
    case PlanEventKind::kPrintingStatus:
      view_.SetStatus(texts::kStatusPrinting);
      view_.SetTitle(texts::kTitlePrinting);
      view_.Repaint();
      break;
    case PlanEventKind::kUnknownVatCategory:
      view_.ShowMessage(kUnknownVatCategoryWarning, "", BoxIcon::Exclamation, BoxButtons::Ok);
      break;
  }
}

void JobPresenter::BeforeCommand(const PlannedCommand& command) {
  if (command.kind == CommandKind::kDailyZ && hooks_.before_daily_z) hooks_.before_daily_z();
}

void JobPresenter::AfterCommand(const PlannedCommand& command, const ExchangeOutcome& outcome) {
  // Stored without looking at the result or at command.silent, so a failed command replaces the
  // previous answer too.
  last_answer_ = outcome.answer;
  PresentExchange(view_, outcome, command.silent, RegisterTextToGreek(command.bytes));
  // Shown even for a silent command: the receipt may hold the item twice.
  if (outcome.PossiblyKeyedTwice())
    view_.ShowMessage(KeyedTwiceText(outcome.answers) +
                          (command.line > 0
                               ? "\r(γραμμή " + std::to_string(command.line) + " του αρχείου)"
                               : std::string()),
                      kProgramTitle, BoxIcon::Exclamation, BoxButtons::Ok);
  // Runs whatever the outcome, so a failed daily Z report reaches this hook as well.
  if (command.kind == CommandKind::kDailyZ && hooks_.after_daily_z) hooks_.after_daily_z();
  if (hooks_.command_done) hooks_.command_done(outcome);
}

// With the single-button box an Ok answer returns true as well, so true means consent only when
// question.offers_continue is set.
bool JobPresenter::ContinueOpenJob(const OpenJobQuestion& question) {
  const BoxAnswer answer =
      view_.ShowMessage(question.text, "", BoxIcon::Exclamation,
                        question.offers_continue ? BoxButtons::OkCancel : BoxButtons::Ok);
  return answer == BoxAnswer::Ok;
}

void JobPresenter::Tell(const std::string& text) {
  view_.ShowMessage(text, "", BoxIcon::Error, BoxButtons::Ok);
}

}  // namespace ermolux
