// The station's main window: status box, value fields, job counter, progress
// bar, start and stop buttons, menus, the two timers and the members that the
// rest of the station shares. It is also the core's OperatorView.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>

#include "common/edition.h"
#include "common/operator_view.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ermolux {

class MainWindow : public QMainWindow, public OperatorView {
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
  void ProcessEvents() override;

  // Text drawn directly on the window's surface, below the controls.
  void DrawLine(const QString& line);
  void ClearDrawnText();
  QStringList DrawnLines() const { return drawn_lines_; }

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
  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;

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

  // Shared members.
  std::string Port;
  std::string Baud;
  std::string LastAnswer;
  std::int16_t AutoStar = 0;
  std::int16_t FooterPending = 0;

  // `Timer2`'s free text: the register search's attempt counter.
  std::string Timer2Tag;

  // True while a handler of the program runs. A timer tick that finds it set
  // does nothing, so no tick starts inside another handler, also not while a
  // message box or the interpreter lets events through.
  bool handler_running = false;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();

  Edition edition_;
  std::string status_;
  QStringList drawn_lines_;
};

// Marks a handler as running for its scope; `entered()` is false when another
// handler already runs, and the caller then returns at once.
class HandlerScope {
 public:
  explicit HandlerScope(MainWindow& window)
      : window_(window), entered_(!window.handler_running) {
    if (entered_) window_.handler_running = true;
  }
  ~HandlerScope() {
    if (entered_) window_.handler_running = false;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
  bool entered() const { return entered_; }

 private:
  MainWindow& window_;
  bool entered_;
};

// True when message boxes are written to standard error instead of shown:
// no display, or ERMOLUX_HEADLESS=1.
bool IsHeadless();

}  // namespace ermolux
