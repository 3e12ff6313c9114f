#include "desktop/headless_view.h"

#include "common/log.h"
#include "desktop/main_window.h"
#include "settings/param_file.h"

namespace ermolux {

BoxAnswer HeadlessView::ShowMessage(const std::string& text, const std::string& caption,
                                    BoxIcon /*icon*/, BoxButtons buttons) {
  return WriteMessageLine(text, caption.empty() ? std::string(kProgramTitle) : caption, buttons);
}

void HeadlessView::OpenParameters(const ParametersDialogHooks& hooks) {
  // The dialog's loading stops the search, as on a display; it then waits
  // for an operator that has no screen, so the program waits for its end.
  if (hooks.timer2_off) hooks.timer2_off();
  try {
    ReadParameters(ParamReader::Dialog, hooks.param_file);
  } catch (const Failure& failure) {
    if (hooks.fatal) hooks.fatal(failure);
    return;
  }
  LogEvent("the parameters dialog needs a display; waiting for the program's end", LogPriority::Warning);
}

}  // namespace ermolux
