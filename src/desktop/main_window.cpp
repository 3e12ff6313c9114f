/*
 * Builds the main window and shows on it what the station reports. The setters store or pass on a
 * value and mark either one widget or the whole window as changed; Repaint() then paints just what
 * is marked, at once, and clears the marks. Message boxes block until they are answered and turn
 * the button into a BoxAnswer, or become a line on standard error when there is no display. Menu
 * entries and buttons do nothing by themselves here: they get object names and are connected from
 * outside.
 */
#include "desktop/main_window.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/log.h"
#include "desktop/about_window.h"
#include "desktop/parameters_dialog.h"
#include "desktop/help.h"

namespace ermolux {

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// A status text may hold CR LF between its lines; the box shows two lines.
QString ForDisplay(const std::string& text) {
  QString shown = Q(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

// The open-receipt question: each button names what the cashier did, or
// will have the program do; "later" (Escape too) leaves the receipt open.
BoxAnswer AskResolution(QMessageBox& box, bool offer_continue) {
  QPushButton* go_on = nullptr;
  if (offer_continue) {
    go_on = box.addButton(QString::fromUtf8("Συνέχεια της εργασίας"), QMessageBox::AcceptRole);
    go_on->setObjectName(QStringLiteral("continue"));
  }
  QPushButton* voided =
      box.addButton(QString::fromUtf8("Ακυρώθηκε: τύπωσέ την ξανά"), QMessageBox::DestructiveRole);
  QPushButton* settled =
      box.addButton(QString::fromUtf8("Ολοκληρώθηκε με το χέρι"), QMessageBox::ActionRole);
  QPushButton* later = box.addButton(QString::fromUtf8("Αργότερα"), QMessageBox::RejectRole);
  voided->setObjectName(QStringLiteral("voided"));
  settled->setObjectName(QStringLiteral("settled"));
  later->setObjectName(QStringLiteral("later"));
  // Enter and Escape both land on "later", so a stray key never declares a receipt settled or
  // voided.
  box.setDefaultButton(later);
  box.setEscapeButton(later);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // go_on is null when continuing was not offered, and clicked may be null too; without the first
  // test two null pointers would compare equal and answer Continue.
  if (clicked != nullptr && clicked == go_on) return BoxAnswer::Continue;
  if (clicked == voided) return BoxAnswer::Voided;
  if (clicked == settled) return BoxAnswer::Settled;
  return BoxAnswer::Cancel;
}

}  // namespace

// Nobody can answer here, so each box that offers more than OK gets Cancel. For the open-receipt
// question that is the same answer as "later": the receipt stays open.
BoxAnswer WriteMessageLine(const std::string& text, const std::string& caption, BoxButtons buttons) {
  QString line = Q(text);
  // The pair is replaced before the single carriage return, so "A\r\nB\rC" becomes "A / B / C". In
  // the other order the line feed of the pair would be left behind and break the line.
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
  line.replace(QLatin1Char('\r'), QStringLiteral(" / "));
  std::fflush(stderr);
  WriteToStandardError(caption + ": " + line.toStdString() + "\n");
  return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

// Only the exact value "1" forces headless; with anything else the display variables decide. A
// variable that is set but empty counts as unset, and one of the two displays is enough.
bool IsHeadless() {
  const char* headless = std::getenv("ERMOLUX_HEADLESS");
  if (headless != nullptr && std::string(headless) == "1") return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x == nullptr || *x == '\0') && (wayland == nullptr || *wayland == '\0');
}

MainWindow::MainWindow(Edition edition, QWidget* parent) : QMainWindow(parent), edition_(edition) {
  setObjectName(QStringLiteral("ermolux"));
  setWindowTitle(QStringLiteral("Ermolux"));
  BuildControls();
  BuildMenus();
  // Wide enough that the longest status text fits on one line.
  setMinimumWidth(460);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  comstattxt = new QPlainTextEdit(central);
  comstattxt->setObjectName(QStringLiteral("comstattxt"));
  comstattxt->setReadOnly(true);
  comstattxt->setFixedHeight(56);
  layout->addWidget(comstattxt);

  auto* fields = new QGridLayout();
  auto add_field = [&](QLabel*& caption, const char* caption_name, const QString& caption_text,
                       QLabel*& value, const char* value_name) {
    // Read once, before the caption is added: the caption makes the grid grow, so a second
    // rowCount() would put the value one row lower than its caption.
    int row = fields->rowCount();
    caption = new QLabel(caption_text, central);
    caption->setObjectName(QString::fromLatin1(caption_name));
    value = new QLabel(central);
    value->setObjectName(QString::fromLatin1(value_name));
    fields->addWidget(caption, row, 0);
    fields->addWidget(value, row, 1);
  };
  add_field(seriallbl, "seriallbl", QStringLiteral("Σειριακή Πόρτα :"), serialtxt, "serialtxt");
  add_field(baudlbl, "baudlbl", QStringLiteral("Ταχύτητα         :"), baudtxt, "baudtxt");
  add_field(filelbl, "filelbl", QStringLiteral("Αρχείο              :"), filetxt, "filetxt");
  add_field(ecrlbl, "ecrlbl", QStringLiteral("Ταμειακή          :"), ecrtxt, "ecrtxt");
  add_field(desclbl, "desclbl", QStringLiteral("Περιγραφή       :"), desctxt, "desctxt");
  add_field(commentslbl, "commentslbl", QStringLiteral("Σχόλια              :"), commentstxt,
            "commentstxt");
  add_field(currlbl, "currlbl", QStringLiteral("Εξόφληση         :"), currtxt, "currtxt");
  layout->addLayout(fields);

  auto* counter = new QHBoxLayout();
  Label1 = new QLabel(QStringLiteral(" Αριθμός Αποδείξεων"), central);
  Label1->setObjectName(QStringLiteral("Label1"));
  receipt = new QLineEdit(QStringLiteral("0"), central);
  receipt->setObjectName(QStringLiteral("receipt"));
  receipt->setReadOnly(true);
  receipt->setMaximumWidth(100);
  counter->addWidget(Label1);
  counter->addWidget(receipt);
  counter->addStretch();
  layout->addLayout(counter);

  Indicator = new QProgressBar(central);
  Indicator->setObjectName(QStringLiteral("Indicator"));
  Indicator->setValue(0);
  layout->addWidget(Indicator);

  auto* buttons = new QHBoxLayout();
  Command1 = new QPushButton(QStringLiteral("Έναρξη Εκτύπωσης"), central);
  Command1->setObjectName(QStringLiteral("Command1"));
  Command2 = new QPushButton(QStringLiteral("Διακοπή Εκτύπωσης"), central);
  Command2->setObjectName(QStringLiteral("Command2"));
  buttons->addWidget(Command1);
  buttons->addWidget(Command2);
  layout->addLayout(buttons);
  // Room for the text drawn directly on the window.
  layout->addSpacing(48);

  setCentralWidget(central);
}

void MainWindow::BuildMenus() {
  // Returns the object it names, so an entry is created, named and stored in one expression. The
  // names matter beyond this class: DesktopStation looks up the report actions by them.
  auto name = [](auto* object, const char* object_name) {
    object->setObjectName(QString::fromLatin1(object_name));
    return object;
  };

  Settings = name(menuBar()->addMenu(QStringLiteral("Επιλογές")), "Settings");
  param = name(Settings->addAction(QStringLiteral("Παράμετροι")), "param");
  param->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
  help = name(Settings->addMenu(QStringLiteral("Bοήθεια")), "help");
  help_text = name(help->addAction(QStringLiteral("Ρυθμίσεις")), "help_text");
  help_text->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
  basic_programming =
      name(help->addAction(QStringLiteral("Βασικός Προγρ. Ταμειακής")), "basic_programming");
  s1 = name(Settings->addSeparator(), "s1");

  exit = name(menuBar()->addMenu(QStringLiteral("Έξοδος")), "exit");
  end = name(exit->addAction(QStringLiteral("Τερματισμός Ermolux")), "end");
  end->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
  about = name(exit->addAction(QStringLiteral("Περί Ermolux")), "about");
  about->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));

  reports = name(menuBar()->addMenu(QStringLiteral("Ισοζύγια")), "reports");
  xreports = name(reports->addMenu(QStringLiteral("Ισοζύγια 'X'")), "xreports");
  xrep0 = name(xreports->addAction(QStringLiteral("Iσοζ. Χ (Οικονομικό)")), "xrep0");
  xrep5 = name(xreports->addAction(QStringLiteral("Iσοζ. Χ (Περιόδου)")), "xrep5");
  zreports = name(reports->addMenu(QStringLiteral("Ισοζύγια 'Z'")), "zreports");
  zrep021 = name(zreports->addAction(QStringLiteral("Iσοζ. Z (Οικονομικό-Hμερήσιο)")), "zrep021");
  zrep521 = name(zreports->addAction(QStringLiteral("Iσοζ. Z (Περιόδου)")), "zrep521");
}

void MainWindow::SetStatus(const std::string& text) {
  // Compared and kept as given, with its CR LF, so Status() returns exactly what was set; only the
  // box gets the converted text.
  if (text == status_) return;
  status_ = text;
  comstattxt->setPlainText(ForDisplay(text));
  Changed(comstattxt);
}

std::string MainWindow::Status() const { return status_; }

void MainWindow::SetTitle(const std::string& text) {
  // The real window title is checked as well, because the constructor sets one without touching
  // title_. A first SetTitle("") equals the empty title_ but still has to replace "Ermolux".
  if (text == title_ && windowTitle() == Q(text)) return;
  title_ = text;
  setWindowTitle(Q(text));
  Changed();
}

// While the window is hidden the marks stay, and the first call after it is shown paints them. A
// part marked several times is in the set once, so three status changes and two counter changes
// cost two part repaints and add one to repaints_.
void MainWindow::Repaint() {
  // An unchanged window is not painted again, and a change of one part
  // paints that part alone.
  if ((!whole_changed_ && changed_parts_.isEmpty()) || !isVisible()) return;
  ++repaints_;
  if (whole_changed_) {
    repaint();
  } else {
    for (QWidget* part : changed_parts_) part->repaint();
  }
  whole_changed_ = false;
  changed_parts_.clear();
}

void MainWindow::SetVisible(bool visible) {
  if (visible == isVisible()) return;
  setVisible(visible);
  Changed();
}

void MainWindow::SetProgressMaximum(int maximum) {
  progress_maximum_ = maximum;
  // A step worked out for the old maximum means nothing for the new one; -1 keeps the next value
  // from being taken for the step already shown.
  shown_step_ = -1;
  Indicator->setMaximum(maximum);
  Changed();
}

void MainWindow::SetProgressValue(int value) {
  // The bar moves only when the value reaches another of the steps it can
  // show (one per pixel of its width); its ends always show.
  const long long steps = std::max(1, Indicator->width());
  const long long range = std::max(1, progress_maximum_ - Indicator->minimum());
  // With a width of 200 and a maximum of 1000, the values 503 and 504 both give step 100 and the
  // bar rests; 505 gives 101 and it moves. The product is formed in long long before the division,
  // so large job sizes do not overflow, and the lower bound of 1 on range avoids a division by
  // zero.
  const long long step = (static_cast<long long>(value) - Indicator->minimum()) * steps / range;
  // Going back from 4 to 0 in that example stays within step 0; without this test the bar would
  // not return to its start.
  const bool at_end = value <= Indicator->minimum() || value >= progress_maximum_;
  if (value == Indicator->value() || (step == shown_step_ && !at_end)) return;
  shown_step_ = step;
  Indicator->setValue(value);
  Changed(Indicator);
}

void LabelButtonsInGreek(QMessageBox& box) {
  // Qt's own translations hold no Greek: the buttons carry the program's.
  const std::pair<QMessageBox::StandardButton, const char*> labels[] = {{QMessageBox::Ok, "Εντάξει"},
                                                                        {QMessageBox::Cancel, "Άκυρο"},
                                                                        {QMessageBox::Yes, "Ναι"},
                                                                        {QMessageBox::No, "Όχι"}};
  // button() gives null for a button the box does not have, so the standard buttons must be set
  // before this is called.
  for (const auto& [which, label] : labels)
    if (QAbstractButton* button = box.button(which)) button->setText(QString::fromUtf8(label));
}

// The open-receipt question returns from within the second switch: its buttons carry their own
// texts and roles, so neither the Greek labelling nor the mapping of standard buttons applies to
// it.
BoxAnswer MainWindow::ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon,
                                  BoxButtons buttons) {
  const std::string shown_caption = caption.empty() ? std::string(kProgramTitle) : caption;
  if (IsHeadless()) return WriteMessageLine(text, shown_caption, buttons);
  QMessageBox box(this);
  box.setWindowTitle(Q(shown_caption));
  box.setText(Q(text));
  switch (icon) {
    case BoxIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case BoxIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case BoxIcon::Exclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case BoxIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
  }
  switch (buttons) {
    case BoxButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case BoxButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      // Enter on an unread question then cancels instead of agreeing.
      box.setDefaultButton(QMessageBox::Cancel);
      break;
    case BoxButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case BoxButtons::Resolutions:
    case BoxButtons::ResolutionsAtTheRegister:
      return AskResolution(box, buttons == BoxButtons::Resolutions);
  }
  LabelButtonsInGreek(box);
  switch (box.exec()) {
    case QMessageBox::Cancel:
      return BoxAnswer::Cancel;
    case QMessageBox::Yes:
      return BoxAnswer::Yes;
    case QMessageBox::No:
      return BoxAnswer::No;
    default:
      return BoxAnswer::Ok;
  }
}

// The menus are switched directly and return, without a mark for Repaint(). A button already in
// the wanted state is left alone, so it causes no repaint of the whole window.
void MainWindow::SetEnabled(Control control, bool enabled) {
  QWidget* widget = nullptr;
  switch (control) {
    case Control::StartButton:
      widget = Command1;
      break;
    case Control::StopButton:
      widget = Command2;
      break;
    case Control::ReportsMenu:
      reports->setEnabled(enabled);
      return;
    case Control::SettingsMenu:
      Settings->setEnabled(enabled);
      return;
  }
  if (widget->isEnabled() == enabled) return;
  widget->setEnabled(enabled);
  Changed();
}

void MainWindow::SetStartDefault(bool is_default) {
  Command1->setDefault(is_default);
  // Focus moves only when the button becomes the default; taking the default away leaves the focus
  // where the operator has it.
  if (is_default) Command1->setFocus();
  Changed();
}

void MainWindow::SetCounter(const std::string& text) {
  receipt->setText(Q(text));
  Changed(receipt);
}

void MainWindow::ShowValueFields(const ValueFields& fields) {
  serialtxt->setText(Q(fields.port));
  baudtxt->setText(Q(fields.baud));
  filetxt->setText(Q(fields.file));
  ecrtxt->setText(Q(fields.ecr));
  desctxt->setText(Q(fields.description));
  commentstxt->setText(Q(fields.comments));
  // An empty currency leaves the text of the last one standing, unlike the other fields, which are
  // overwritten even with nothing.
  if (!fields.currency.empty()) currtxt->setText(Q(fields.currency));
  Changed();
}

void MainWindow::DrawLine(const std::string& line) {
  drawn_lines_.append(Q(line));
  Changed();
  // Asks Qt for a paint event too, so the line appears through the event loop even if Repaint() is
  // not called.
  update();
}

void MainWindow::ClearDrawnText() {
  drawn_lines_.clear();
  Changed();
  update();
}

void MainWindow::OpenParameters(const ParametersDialogHooks& hooks) {
  // parameters_ is filled by this call and turns null by itself when the dialog is deleted after
  // closing, which is how ParametersDialog() knows whether one is open.
  OpenParametersDialog(parameters_, this, hooks);
}

QWidget* MainWindow::ParametersDialog() const { return parameters_.data(); }

void MainWindow::ShowAbout() { ShowAboutWindow(*this, *this, edition_); }

// The namespace is spelled out because the plain name would find this method and call it without
// end.
void MainWindow::OpenHelpText() { ermolux::OpenHelpText(); }

// This window is hidden, not closed: a close event would reach DesktopStation's event filter and
// could be taken for the operator's close box.
void MainWindow::CloseAll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget != this && widget->isVisible()) widget->close();
  }
  hide();
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  if (drawn_lines_.isEmpty()) return;
  QPainter painter(this);
  const int line_height = fontMetrics().height();
  // The block of lines is anchored to the bottom edge, so each new line pushes the earlier ones
  // up. With a height of 400, a line height of 16 and two lines, the baselines are at 368 and 384.
  // Child widgets paint over the window, so only the free space at the bottom shows this text.
  int y = height() - line_height * static_cast<int>(drawn_lines_.size());
  for (const QString& line : drawn_lines_) {
    painter.drawText(8, y, line);
    y += line_height;
  }
}

}  // namespace ermolux
