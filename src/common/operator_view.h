// The one way the core reaches what the operator sees: the main window
// implements it, tests implement a recorder. Texts are UTF-8.
#pragma once

#include <string>

namespace ermolux {

enum class BoxIcon { None, Information, Exclamation, Error };
// Resolutions: the open-receipt question, one button per resolution
// (continue, voided, settled) and one for later (Cancel); AtTheRegister: the
// same without continue, for a job that has no command left.
enum class BoxButtons { Ok, OkCancel, YesNoCancel, Resolutions, ResolutionsAtTheRegister };
enum class BoxAnswer { Ok, Cancel, Yes, No, Continue, Voided, Settled };

// The program's title, shown by message boxes that name no caption.
inline constexpr const char* kProgramTitle = "Ermolux";

class OperatorView {
 public:
  virtual ~OperatorView() = default;

  // The status box `comstattxt`; a text may hold two lines separated by CR LF.
  virtual void SetStatus(const std::string& text) = 0;
  virtual std::string Status() const = 0;
  // The main window's title.
  virtual void SetTitle(const std::string& text) = 0;
  // Repaint the window at once, so a long step shows its state.
  virtual void Repaint() = 0;
  virtual void SetVisible(bool visible) = 0;
  // The progress bar `Indicator`.
  virtual void SetProgressMaximum(int maximum) = 0;
  virtual void SetProgressValue(int value) = 0;
  // A modal message box; an empty caption shows the program's title.
  virtual BoxAnswer ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                                BoxButtons buttons = BoxButtons::Ok) = 0;
};

}  // namespace ermolux
