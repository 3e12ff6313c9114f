/*
 * Shows the parameters and VAT rates for editing and writes them back. OpenParametersDialog keeps
 * at most one dialog per pointer and fills it with Load() before showing it; Save() writes the
 * parameter file, then the rates, and finally closes the dialog and asks for the program's end,
 * because changes take effect after a restart. Everything outside the dialog is reached through
 * the hooks: the search timer, message boxes, fatal failures and the end of the program. Texts are
 * code page 1253 in the files and Unicode in the boxes, converted on each crossing.
 */
#include "desktop/parameters_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "link/port_list.h"
#include "text/code_page.h"

namespace ermolux {
namespace {

// Message texts and captions.
constexpr const char* kRatesInvalid = "Λάθος στίς κατηγορίες ΦΠΑ!";
constexpr const char* kRatesNotSaved = "Λάθος κατά την αποθήκευση τών κατηγορίών ΦΠΑ!";
constexpr const char* kRestartNotice =
    "Πρεπει να επανεκκινησετε το Ermolux για ενεργοποιηση των μεταβολων ";
constexpr const char* kRestartCaption = "Ermolux-Προσοχη";

// The converter box's text when no converter is set (Latin X).
constexpr const char* kNoConverter = "Xωρις";

// What a Defacto tick puts in the file and folder boxes: the Defacto
// application's print file and folder.
constexpr const char* kDefactoFile = "noname.prn";
constexpr const char* kDefactoFolder = "\\cl\\data\\";

constexpr int kNameLength = 12;  // `filetxt`, `cnvtxt`
constexpr int kRateLength = 5;   // each `txtVatRate`

QString FromFile(const std::string& cp1253) { return QString::fromStdString(Cp1253ToUtf8(cp1253)); }
std::string ToFile(const QString& text) { return Utf8ToCp1253(text.toStdString()); }

// Selects an item of a drop-down list and shows its text, also when the
// operator has typed over the box.
void SelectItem(QComboBox* box, int index) {
  box->setCurrentIndex(index);
  box->setEditText(box->itemText(index));
}

// Shows a value from the files whole. A box's length limit bounds what the
// operator types, not what the files hold: a longer job name or rate is
// shown, and saved back, as it is, not cut at the limit.
void ShowWhole(QLineEdit* box, const QString& text, int limit) {
  // The limit is raised first, since setText() cuts at the limit in force. A name of 20 characters
  // raises a limit of 12 to 20; a later short one brings it back to 12.
  box->setMaxLength(std::max(limit, static_cast<int>(text.size())));
  box->setText(text);
}

QComboBox* EditableList(QWidget* parent, const char* name, const QStringList& items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(true);
  // Typed text stays in the box alone; Enter does not add it to the list, whose positions Load()
  // relies on.
  box->setInsertPolicy(QComboBox::NoInsert);
  box->addItems(items);
  return box;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// Load() ticks a box only for exactly "true", so any other word reads back as unticked.
const char* TrueOrFalse(const QCheckBox* box) { return box->isChecked() ? "true" : "fals"; }

// Without a `fatal` hook: the message with the failure's number and
// description, then the program ends.
void EndWithFailure(const ParametersDialogHooks& hooks, const Failure& failure) {
  // Without a view the message is left out, but the program's end is still asked for.
  if (hooks.view != nullptr) {
    hooks.view->ShowMessage(FailureBoxText(failure), "", BoxIcon::Error, BoxButtons::Ok);
  }
  if (hooks.end_program) hooks.end_program();
}

}  // namespace

frmparam::frmparam(ParametersDialogHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("frmparam"));
  setWindowTitle(QString::fromUtf8("Παράμετροι Ermolux"));
  // close() has the dialog deleted once control is back in the event loop. This also empties the
  // caller's QPointer, so the next opening builds a new dialog.
  setAttribute(Qt::WA_DeleteOnClose);
  BuildControls();
}

frmparam::~frmparam() = default;

void frmparam::BuildControls() {
  // Left: the link, the job file and the register.
  Label1 = Label(this, "Label1", "Σειριακη Πορτα");
  // Load() selects by position, so these six must stay first and in this order; devices may only
  // follow them.
  comtxt = EditableList(this, "comtxt", {"Com1", "Com2", "Com3", "Com4", "Com5", "Com6"});
  // After the six names, the serial devices present on this computer, by
  // their stable names first; each is saved as it stands.
  for (const std::string& device : ListSerialDevices()) comtxt->addItem(QString::fromStdString(device));
  // A long device name does not widen the dialog; the list shows it whole.
  comtxt->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  comtxt->setMinimumContentsLength(8);
  baudtxt = EditableList(this, "baudtxt", {"9600", "4800", "2400", "1200"});
  Label2 = Label(this, "Label2", "Αρχειο");
  filetxt = new QLineEdit(this);
  filetxt->setObjectName(QStringLiteral("filetxt"));
  filetxt->setMaxLength(kNameLength);
  Label5 = Label(this, "Label5", "Διαδρομη");
  location = new QLineEdit(this);
  location->setObjectName(QStringLiteral("location"));
  location->setMaxLength(32767);
  Label3 = Label(this, "Label3", "Ταμειακη");
  typetxt = EditableList(this, "typetxt", {"VoravPos", "Pos21"});
  // Filling the list selects its first item. The box is emptied again so that a register type
  // Load() does not know shows as blank and not as the first entry.
  typetxt->setCurrentIndex(-1);
  typetxt->setEditText(QString());
  Label4 = Label(this, "Label4", "Επεξεργασια μεσω:");
  cnvtxt = new QLineEdit(this);
  cnvtxt->setObjectName(QStringLiteral("cnvtxt"));
  cnvtxt->setMaxLength(kNameLength);

  descreption = CheckBox(this, "descreption", "Mε Περιγραφη");
  comments = CheckBox(this, "comments", "Mε Σχολια");
  quantity = CheckBox(this, "quantity", "Mε Εκτυπωση Ποσοτητας");
  keyb_locked = CheckBox(this, "keyb_locked", "Κλειδωμενο Πληκτρολογιο");
  multi_print = CheckBox(this, "multi_print", "Print Manager");
  dirdep = CheckBox(this, "dirdep", "Direct Deparment");
  ChkAuto = CheckBox(this, "ChkAuto", "Αυτόματη Έναρξη Εκτυπώσεων");
  defacto = CheckBox(this, "defacto", "Συνδεση Defacto ");

  // Right: item codes, payment and the VAT rates.
  Frame1 = new QGroupBox(QString::fromUtf8("Εκτυπωση Κωδικου Ειδους"), this);
  Frame1->setObjectName(QStringLiteral("Frame1"));
  print_code_numeric = CheckBox(Frame1, "print_code_numeric", "Mε Εκτυπωση Κωδικου Αριθμητικου");
  print_code_ascii = CheckBox(Frame1, "print_code_ascii", "Με Εκτυπωση Κωδικου Ascii");
  auto* frame1_layout = new QVBoxLayout(Frame1);
  frame1_layout->addWidget(print_code_numeric);
  frame1_layout->addWidget(print_code_ascii);

  Frame2 = new QGroupBox(QString::fromUtf8("Τροπος Εξοφλησης Αποδειξης"), this);
  Frame2->setObjectName(QStringLiteral("Frame2"));
  // Radio buttons with the same parent exclude each other, so checking one in Load() or Restore()
  // clears the other two.
  total_file = new QRadioButton(QString::fromUtf8("Οπως Στο Αρχειο"), Frame2);
  total_file->setObjectName(QStringLiteral("total_file"));
  total_1 = new QRadioButton(QString::fromUtf8("Παντα Κυριο Νομισμα"), Frame2);
  total_1->setObjectName(QStringLiteral("total_1"));
  total_2 = new QRadioButton(QString::fromUtf8("Παντα Δευτερευων"), Frame2);
  total_2->setObjectName(QStringLiteral("total_2"));
  auto* frame2_layout = new QVBoxLayout(Frame2);
  frame2_layout->addWidget(total_file);
  frame2_layout->addWidget(total_1);
  frame2_layout->addWidget(total_2);

  Frame3 = new QGroupBox(QString::fromUtf8("Κατηγορίες ΦΠΑ"), this);
  Frame3->setObjectName(QStringLiteral("Frame3"));
  auto* frame3_layout = new QGridLayout(Frame3);
  static constexpr std::array<const char*, kVatCategories> kCategoryCaptions = {
      "Κατηγορία Α'", "Κατηγορία Β'", "Κατηγορία Γ'", "Κατηγορία Δ'", "Κατηγορία Ε'"};
  for (int i = 0; i < kVatCategories; ++i) {
    const auto index = static_cast<std::size_t>(i);
    Label6[index] = Label(Frame3, "Label6", kCategoryCaptions[index]);
    Label6[index]->setProperty("Index", i);
    auto* box = new QLineEdit(QStringLiteral("0.00"), Frame3);
    // All rate boxes share one object name; the "Index" property tells them apart, counting from
    // 0.
    box->setObjectName(QStringLiteral("txtVatRate"));
    box->setProperty("Index", i);
    box->setMaxLength(kRateLength);
    box->installEventFilter(this);
    txtVatRate[index] = box;
    frame3_layout->addWidget(Label6[index], i, 0);
    frame3_layout->addWidget(box, i, 1);
  }
  // Category Ε' is shown but not edited here.
  QLineEdit* last = txtVatRate[kVatCategories - 1];
  last->setReadOnly(true);
  QPalette face = last->palette();
  // The button colour in place of the usual field colour shows that typing has no effect here.
  face.setColor(QPalette::Base, face.color(QPalette::Button));
  last->setPalette(face);

  OK = new QPushButton(QString::fromUtf8("Kαταχωρηση"), this);
  OK->setObjectName(QStringLiteral("OK"));
  restore = new QPushButton(QString::fromUtf8("Eπαναφορα"), this);
  restore->setObjectName(QStringLiteral("restore"));

  // Layout.
  auto* fields = new QGridLayout();
  fields->addWidget(Label1, 0, 0);
  fields->addWidget(comtxt, 0, 1);
  fields->addWidget(baudtxt, 0, 2);
  fields->addWidget(Label2, 1, 0);
  fields->addWidget(filetxt, 1, 1, 1, 2);
  fields->addWidget(Label5, 2, 0);
  fields->addWidget(location, 2, 1, 1, 2);
  fields->addWidget(Label3, 3, 0);
  fields->addWidget(typetxt, 3, 1, 1, 2);
  fields->addWidget(Label4, 4, 0);
  fields->addWidget(cnvtxt, 4, 1, 1, 2);

  auto* left = new QVBoxLayout();
  left->addLayout(fields);
  for (QCheckBox* box :
       {descreption, comments, quantity, keyb_locked, multi_print, dirdep, defacto, ChkAuto})
    left->addWidget(box);
  left->addStretch(1);

  auto* right = new QVBoxLayout();
  right->addWidget(Frame1);
  right->addWidget(Frame2);
  right->addWidget(Frame3);
  right->addStretch(1);

  auto* columns = new QHBoxLayout();
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(OK);
  buttons->addWidget(restore);

  auto* outer = new QVBoxLayout(this);
  outer->addLayout(columns);
  outer->addLayout(buttons);

  // Control actions.
  connect(print_code_ascii, &QCheckBox::clicked, this,
          [this] { print_code_numeric->setChecked(false); });
  // `clicked` comes from the operator and not from setChecked(), so the two boxes do not set each
  // other off, and Load() can set them without side effects. At most one stays ticked after a
  // click, and both may be off.
  connect(print_code_numeric, &QCheckBox::clicked, this,
          [this] { print_code_ascii->setChecked(false); });
  connect(defacto, &QCheckBox::clicked, this, [this](bool ticked) { OnDefactoClicked(ticked); });
  connect(OK, &QPushButton::clicked, this, [this] { RunAsHandler([this] { Save(); }); });
  connect(restore, &QPushButton::clicked, this, [this] { RunAsHandler([this] { Restore(); }); });
}

// Both buttons pass through here, so the as_handler hook, when there is one, surrounds all of
// saving and restoring; otherwise the body runs directly.
void frmparam::RunAsHandler(const std::function<void()>& body) {
  if (hooks_.as_handler) {
    // The body may close the dialog; the hook is kept for the whole call.
    const std::function<void(const std::function<void()>&)> as_handler = hooks_.as_handler;
    as_handler(body);
  } else {
    body();
  }
}

// The file box gets the Defacto name on ticking and on unticking alike; only the folder depends on
// the tick, and unticking empties it.
void frmparam::OnDefactoClicked(bool ticked) {
  filetxt->setText(QString::fromLatin1(kDefactoFile));
  location->setText(ticked ? QString::fromLatin1(kDefactoFolder) : QString());
}

// Throws Failure when a file cannot be read, and each caller deals with it. Several boxes change
// only for values known here and otherwise keep what they show, so the state before the call
// matters. The search timer is stopped before anything is read; closeEvent() starts it again.
void frmparam::Load() {
  if (hooks_.timer2_off) hooks_.timer2_off();
  const ParamReadResult read = ReadParameters(ParamReader::Dialog, hooks_.param_file);
  const Parameters& p = read.params;

  static constexpr std::array<const char*, 6> kPorts = {"com1", "com2", "com3", "com4", "com5", "com6"};
  // The index in this array is the position in the box: "com3" is found at 2 and shows as "Com3".
  // The comparison is exact, which fits the lower case that Save() writes.
  for (std::size_t i = 0; i < kPorts.size(); ++i)
    if (p.Port == kPorts[i]) SelectItem(comtxt, static_cast<int>(i));
  if (p.Port.starts_with("/") || p.Port.starts_with("tcp:"))
    comtxt->setCurrentText(QString::fromStdString(p.Port));

  static constexpr std::array<const char*, 4> kBauds = {"9600", "4800", "2400", "1200"};
  for (std::size_t i = 0; i < kBauds.size(); ++i)
    if (p.Baud == kBauds[i]) SelectItem(baudtxt, static_cast<int>(i));

  ShowWhole(filetxt, FromFile(p.file), kNameLength);

  if (p.ecrt == "vorav") SelectItem(typetxt, 0);
  if (p.ecrt == "pos21") SelectItem(typetxt, 1);

  multi_print->setChecked(p.multi == "true");
  descreption->setChecked(p.descpr == "true");
  comments->setChecked(p.comment == "true");
  quantity->setChecked(p.qua == "true");
  keyb_locked->setChecked(p.keyboff == "true");

  // Ticking one kind does not untick the other; Restore() clears both beforehand. For "no code"
  // the first four letters decide, so the "falseN" that Save() writes is recognised, and any other
  // value leaves the boxes alone.
  if (p.CODEPR == "true N") {
    print_code_numeric->setChecked(true);
  } else if (p.CODEPR == "true A") {
    print_code_ascii->setChecked(true);
  } else if (p.CODEPR.compare(0, 4, "fals") == 0) {
    print_code_numeric->setChecked(false);
    print_code_ascii->setChecked(false);
  }

  if (p.curr == "0") total_file->setChecked(true);
  if (p.curr == "1") total_1->setChecked(true);
  if (p.curr == "2") total_2->setChecked(true);

  ShowWhole(cnvtxt, p.convert2.empty() ? QString::fromUtf8(kNoConverter) : FromFile(p.convert2),
            kNameLength);

  if (p.defacto == "ye" || read.defacto_last_line) {
    defacto->setChecked(true);
    // setChecked() does not emit `clicked`, so the handler is called by hand. It replaces the file
    // name loaded above with the Defacto one.
    OnDefactoClicked(true);
  }

  dirdep->setChecked(p.ddep == "true");
  // After the Defacto step, so the file's folder wins.
  location->setText(FromFile(p.location));
  if (read.auto_start) ChkAuto->setChecked(true);

  const VatRateTexts rates = ShowVatRates(hooks_.vat_file);
  for (std::size_t i = 0; i < rates.size(); ++i)
    ShowWhole(txtVatRate[i], FromFile(rates[i]), kRateLength);
}

// The defaults go in before Load(), because Load() leaves some boxes untouched when the file holds
// a value it does not know; otherwise the operator's edits would survive there.
void frmparam::Restore() {
  SelectItem(comtxt, 0);
  SelectItem(baudtxt, 0);
  SelectItem(typetxt, 0);
  print_code_numeric->setChecked(false);
  print_code_ascii->setChecked(false);
  defacto->setChecked(false);
  total_file->setChecked(true);
  try {
    Load();
  } catch (const Failure& failure) {
    Fail(failure);
  }
}

// The two files are written one after the other, not as a unit: when the rates are refused, the
// parameters are already saved and the dialog stays open for a correction.
void frmparam::Save() {
  Parameters p;
  // "Com1" is saved as "com1"; a device path keeps its letters as typed.
  const QString port = comtxt->currentText().trimmed();
  // The prefix test is case-sensitive: " Com3 " becomes "com3" and "/dev/ttyS0" stays as it is,
  // while "TCP:Host" does not match "tcp:" and is saved as "tcp:host".
  p.Port = ToFile(port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("tcp:"))
                      ? port
                      : port.toLower());
  p.Baud = ToFile(baudtxt->currentText().toLower());
  p.file = ToFile(filetxt->text());
  p.location = ToFile(location->text());
  p.multi = TrueOrFalse(multi_print);
  p.descpr = TrueOrFalse(descreption);
  p.comment = TrueOrFalse(comments);
  p.keyboff = TrueOrFalse(keyb_locked);
  p.ddep = TrueOrFalse(dirdep);
  p.qua = TrueOrFalse(quantity);
  // ASCII is asked first and would win if both boxes were ticked.
  if (print_code_ascii->isChecked()) {
    p.CODEPR = "true A";
  } else if (print_code_numeric->isChecked()) {
    p.CODEPR = "true N";
  } else {
    p.CODEPR = "falseN";
  }
  // With no payment button checked, p.curr keeps the value a new Parameters object starts with.
  if (total_file->isChecked()) p.curr = "0";
  if (total_1->isChecked()) p.curr = "1";
  if (total_2->isChecked()) p.curr = "2";
  p.defacto = defacto->isChecked() ? "ye" : "no";

  try {
    WriteParameters(p, ChkAuto->isChecked(), ToFile(typetxt->currentText()), ToFile(cnvtxt->text()),
                    hooks_.param_file);
  } catch (const Failure& failure) {
    Fail(failure);
    // The rates file has not been touched at this point.
    return;
  }

  VatRateTexts boxes;
  for (std::size_t i = 0; i < boxes.size(); ++i) boxes[i] = ToFile(txtVatRate[i]->text());
  VatRates rates{};
  const int collected = CollectVatRates(boxes, rates);
  // The boxes show the texts as CollectVatRates left them, also when it refuses, so the operator
  // sees what was judged.
  for (std::size_t i = 0; i < boxes.size(); ++i) txtVatRate[i]->setText(FromFile(boxes[i]));
  if (collected != 0) {
    hooks_.view->ShowMessage(kRatesInvalid, "", BoxIcon::None, BoxButtons::Ok);
    return;
  }
  // Unlike refused rates, a failed write does not stop the saving: the parameters are stored by
  // now, so the restart still follows.
  if (WriteVatRates(rates, hooks_.vat_file) != 0)
    hooks_.view->ShowMessage(kRatesNotSaved, "", BoxIcon::None, BoxButtons::Ok);

  hooks_.view->ShowMessage(kRestartNotice, kRestartCaption, BoxIcon::Error, BoxButtons::Ok);
  // Closing deletes the dialog later; keep what is still needed.
  const std::function<void()> end_program = hooks_.end_program;
  // closeEvent() runs inside this call, so the search timer hook comes before the program's end.
  close();
  if (end_program) end_program();
}

// A `fatal` hook takes over completely and the dialog is not closed here; the hook is copied first
// because it may lead to the dialog's destruction. Without one, the dialog closes before the
// message appears, and the copied hooks serve the rest.
void frmparam::Fail(const Failure& failure) {
  if (hooks_.fatal) {
    const std::function<void(const Failure&)> fatal = hooks_.fatal;
    fatal(failure);
    return;
  }
  const ParametersDialogHooks hooks = hooks_;
  close();
  EndWithFailure(hooks, failure);
}

void frmparam::closeEvent(QCloseEvent* event) {
  // A second close can arrive before the deferred deletion, for example from the main window's
  // CloseAll(); the flag lets the timer start only once.
  if (!closed_) {
    closed_ = true;
    if (hooks_.timer2_on) hooks_.timer2_on();
  }
  event->accept();
}

bool frmparam::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    for (QLineEdit* box : txtVatRate) {
      if (watched != box) continue;
      // After the focus change has run its course, so a mouse click that
      // brought the focus does not undo the selection.
      QTimer::singleShot(0, box, [box] { box->setSelection(0, kRateLength); });
      // Selected at once as well, for focus that arrives by keyboard. The length may exceed the
      // text: "0.00" has four characters and is selected whole.
      box->setSelection(0, kRateLength);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// If a dialog is already open it comes to the front with its edits intact; nothing is reloaded and
// the new hooks are not used. Returns null when loading failed, and `open` then stays empty.
frmparam* OpenParametersDialog(QPointer<frmparam>& open, QWidget* parent,
                               const ParametersDialogHooks& hooks) {
  if (open) {
    if (open->isMinimized()) open->showNormal();
    open->raise();
    open->activateWindow();
    return open;
  }
  auto* dialog = new frmparam(hooks, parent);
  try {
    dialog->Load();
  } catch (const Failure& failure) {
    // Never shown, so it can be deleted directly. From here on the caller's `hooks` are used, as
    // the dialog's own copy is gone.
    delete dialog;
    if (hooks.fatal) {
      hooks.fatal(failure);
    } else {
      EndWithFailure(hooks, failure);
    }
    return nullptr;
  }
  // Set only after a successful load, so the pointer never leads to a half-filled dialog.
  open = dialog;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

}  // namespace ermolux
