// The station's face without a display: no widgets and nothing painted.
// Message boxes are lines on standard error (`caption: text`), the status,
// title and counter are only kept, and the parameters dialog, the about
// window and the help text are not available.
#pragma once

#include <string>
#include <vector>

#include "common/operator_view.h"
#include "station/station_ports.h"

namespace ermolux {

class HeadlessView : public OperatorView, public StationWindow {
 public:
  // OperatorView
  void SetStatus(const std::string& text) override { status_ = text; }
  std::string Status() const override { return status_; }
  void SetTitle(const std::string& text) override { title_ = text; }
  void Repaint() override {}
  void SetVisible(bool visible) override { visible_ = visible; }
  void SetProgressMaximum(int) override {}
  void SetProgressValue(int) override {}
  BoxAnswer ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxButtons buttons) override;

  // StationWindow
  void SetEnabled(Control, bool) override {}
  void SetStartDefault(bool) override {}
  void SetCounter(const std::string& text) override { counter_ = text; }
  void ShowValueFields(const ValueFields&) override {}
  void DrawLine(const std::string&) override {}
  void ClearDrawnText() override {}
  void OpenParameters(const ParametersDialogHooks& hooks) override;
  void ShowAbout() override {}
  void OpenHelpText() override {}
  void CloseAll() override { visible_ = false; }

  const std::string& Title() const { return title_; }
  const std::string& Counter() const { return counter_; }
  bool Visible() const { return visible_; }

 private:
  std::string status_;
  std::string title_;
  std::string counter_ = "0";
  bool visible_ = false;
};

}  // namespace ermolux
