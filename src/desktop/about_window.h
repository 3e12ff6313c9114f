// The about window `frmAbout`: the program's title and its edition's version,
// a technical-support description, "OK" and the system-information button.
#pragma once

#include <QWidget>

#include "common/edition.h"
#include "common/operator_view.h"

namespace ermolux {

// Opens the about window over `window`, not modal; the main window stays
// usable. "OK" closes it and shows the main window again through `view`.
void ShowAboutWindow(QWidget& window, OperatorView& view, Edition edition);

}  // namespace ermolux
