/*
 * Turns the link's outcomes into calls on the operator's view. PresentExchange chooses by
 * outcome.shown, and sets and repaints the title before it asks for the box; PresentPortOpening
 * shows a box alone. Both discard the box's result, as Ok is the only button.
 */
#include "station/exchange_presenter.h"

#include <string>

#include "common/failure.h"
#include "common/log.h"
#include "common/state_texts.h"
#include "text/code_page.h"

namespace ermolux {

void PresentExchange(OperatorView& view, const ExchangeOutcome& outcome, bool silent,
                     const std::string& item) {
  // Silence covers the log line too, not just the window.
  if (silent) return;
  // Added to the box text only; title and log line stay without it.
  const std::string named = item.empty() ? std::string() : "\r\rΕντολή: «" + item + "»";
  switch (outcome.shown) {
    case ExchangeShown::kNothing:
      return;
    case ExchangeShown::kRegisterAnswer: {
      const std::string shown = Cp1253ToUtf8(outcome.answer);
      view.SetTitle(std::string(texts::kTitleErrorPrefix) + shown);
      view.Repaint();
      LogEvent("register error " + std::to_string(outcome.error) + ": " + shown, LogPriority::Error);
      view.ShowMessage(ErrorBoxText(outcome.error, shown) + named, kProgramTitle, BoxIcon::Error,
                       BoxButtons::Ok);
      return;
    }
    case ExchangeShown::kNoAnswerMessage:
      view.SetTitle(std::string(texts::kTitleErrorPrefix) + kNoAnswerText);
      view.Repaint();
      view.ShowMessage(kNoAnswerText + named, kNoAnswerCaption, BoxIcon::Information, BoxButtons::Ok);
      return;
  }
}

void PresentPortOpening(OperatorView& view, const PortOpening& opening) {
  if (opening.ok()) return;
  view.ShowMessage(opening.message, kPortCaption, BoxIcon::Error, BoxButtons::Ok);
}

}  // namespace ermolux
