// The station's main window: status box, value fields, job counter, progress
// bar, start and stop buttons and menus. It is the station's OperatorView and
// StationWindow on a display. A repaint at once happens only where what is
// shown has changed since the last one, and the progress bar follows the
// value only in steps that the bar can show.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>

#include "common/edition.h"
#include "common/operator_view.h"
#include "station/station_ports.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ermolux {

class frmparam;

// Gives a message box's standard buttons the program's Greek labels (Qt's
// own translations hold no Greek).
void LabelButtonsInGreek(QMessageBox& box);

class MainWindow : public QMainWindow, public OperatorView, public StationWindow {
  Q_OBJECT

 public:
  explicit MainWindow(Edition edition, QWidget* parent = nullptr);
  ~MainWindow() override;

  Edition edition() const { return edition_; }

  // OperatorView
  void SetStatus(const std::string& text) override;
  std::string Status() const override;
  void SetTitle(const std::string& text) override;
  void Repaint() override;
  void SetVisible(bool visible) override;
  void SetProgressMaximum(int maximum) override;
  void SetProgressValue(int value) override;
  BoxAnswer ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxButtons buttons) override;

  // StationWindow
  void SetEnabled(Control control, bool enabled) override;
  void SetStartDefault(bool is_default) override;
  void SetCounter(const std::string& text) override;
  void ShowValueFields(const ValueFields& fields) override;
  void DrawLine(const std::string& line) override;
  void ClearDrawnText() override;
  void OpenParameters(const ParametersDialogHooks& hooks) override;
  void ShowAbout() override;
  void OpenHelpText() override;
  void CloseAll() override;

  QStringList DrawnLines() const { return drawn_lines_; }
  // The parameters dialog while it is open, else null.
  QWidget* ParametersDialog() const;
  // Repaints done at once (a count for tests and benchmarks).
  int Repaints() const { return repaints_; }

  // Controls, named as the rest of the station knows them.
  QPlainTextEdit* comstattxt = nullptr;
  QLineEdit* receipt = nullptr;
  QLabel* Label1 = nullptr;
  QProgressBar* Indicator = nullptr;
  QPushButton* Command1 = nullptr;
  QPushButton* Command2 = nullptr;
  QLabel* serialtxt = nullptr;
  QLabel* seriallbl = nullptr;
  QLabel* baudtxt = nullptr;
  QLabel* baudlbl = nullptr;
  QLabel* filetxt = nullptr;
  QLabel* filelbl = nullptr;
  QLabel* ecrtxt = nullptr;
  QLabel* ecrlbl = nullptr;
  QLabel* desctxt = nullptr;
  QLabel* desclbl = nullptr;
  QLabel* commentstxt = nullptr;
  QLabel* commentslbl = nullptr;
  QLabel* currtxt = nullptr;
  QLabel* currlbl = nullptr;

  // Menus and their entries.
  QMenu* Settings = nullptr;
  QAction* param = nullptr;
  QMenu* help = nullptr;
  QAction* help_text = nullptr;
  QAction* basic_programming = nullptr;
  QAction* s1 = nullptr;
  QMenu* exit = nullptr;
  QAction* end = nullptr;
  QAction* about = nullptr;
  QMenu* reports = nullptr;
  QMenu* xreports = nullptr;
  QAction* xrep0 = nullptr;
  QAction* xrep5 = nullptr;
  QMenu* zreports = nullptr;
  QAction* zrep021 = nullptr;
  QAction* zrep521 = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();

  // Something shown has changed: `part` alone, or the whole window (null).
  void Changed(QWidget* part = nullptr) {
    if (part == nullptr)
      whole_changed_ = true;
    else
      changed_parts_.insert(part);
  }

  Edition edition_;
  std::string status_;
  std::string title_;
  QStringList drawn_lines_;
  QPointer<frmparam> parameters_;
  // What has changed since the last repaint at once: the whole window, or
  // only these parts (the status, the progress bar, the counter).
  bool whole_changed_ = true;
  QSet<QWidget*> changed_parts_;
  int repaints_ = 0;
  int progress_maximum_ = 100;
  // The progress bar's step that shows now.
  long long shown_step_ = -1;
};

// True when message boxes are written to standard error instead of shown:
// no display, or ERMOLUX_HEADLESS=1.
bool IsHeadless();

// A message box as one line on standard error, `caption: text` (a carriage
// return inside the text shown as " / "), answered with OK, or with Cancel
// where the box offers Cancel (OK and Cancel, or Yes, No and Cancel).
BoxAnswer WriteMessageLine(const std::string& text, const std::string& caption, BoxButtons buttons);

}  // namespace ermolux
