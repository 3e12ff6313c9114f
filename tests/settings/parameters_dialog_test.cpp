// The parameters dialog driven offscreen, in a temporary working directory
// where param.ini and vats.dat live.
#include "desktop/parameters_dialog.h"
#include "link/port_list.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "settings/param_file.h"
#include "settings/vat_file.h"
#include "support/recording_view.h"
#include "temp_dir.h"

namespace ermolux {
namespace {

using testing::RecordingView;
using testing::TempDir;

// Drives the parameters dialog with real files and simulated clicks, and checks what it shows,
// what it writes back and what it asks of its host. A typical case writes param.ini, and sometimes
// the VAT rates, opens the dialog, edits it, then reads the files again or looks at two logs:
// events_ for hook calls in order, view_ for message boxes. File names are relative, so the
// fixture moves the whole process into a temporary directory first. Hooks are set up before the
// dialog is opened. A closed dialog stays alive until Flush(), so a case that closes and reopens
// has to flush in between.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Ends each line with CR LF, the last one included. HasLine needs that ending to find a line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// Matches whole lines only: "[port] com1" is not found in "[port] com10". The CR LF put in front
// lets the first line of the file match too. A last line without CR LF is not found.
bool HasLine(const std::string& file, const std::string& line) {
  return ("\r\n" + file).find("\r\n" + line + "\r\n") != std::string::npos;
}

// A working directory of its own, the recorder for message boxes, and a log
// of what the dialog asked of the station.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the move, so that TearDown can take the process out of the temporary directory
    // again.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    hooks_.view = &view_;
    // The hooks append to one list, so a test can compare the order of the calls as well as their
    // presence.
    hooks_.timer2_off = [this] { events_.push_back("timer2 off"); };
    hooks_.timer2_on = [this] { events_.push_back("timer2 on"); };
    hooks_.end_program = [this] { events_.push_back("end"); };
    // Only the number is kept, so a failure 53 is logged as "fatal 53".
    hooks_.fatal = [this](const Failure& failure) {
      events_.push_back("fatal " + std::to_string(failure.number()));
    };
  }
  void TearDown() override {
    // The pointer is null if Qt has already deleted the dialog, and deleting null does nothing. A
    // dialog still open must go now, because its hooks write to events_ and view_, which are
    // destroyed after this method.
    delete open_.data();
    // The process has to leave the directory before dir_ is destroyed.
    std::filesystem::current_path(previous_);
  }

  void WriteParam(const std::string& bytes) { dir_.Write("param.ini", bytes); }
  std::string Param() const { return dir_.Read("param.ini"); }

  // ADD_FAILURE does not stop the test, so callers still check the result for null before using
  // it. Cases that expect no dialog call OpenParametersDialog themselves, since a null result here
  // counts as a failure.
  frmparam* Open() {
    frmparam* dialog = OpenParametersDialog(open_, nullptr, hooks_);
    if (dialog == nullptr) ADD_FAILURE() << "dialog not opened";
    return dialog;
  }

  // Lets Qt delete a closed dialog.
  static void Flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Texts in the order the boxes were shown.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : view_.Boxes()) texts.push_back(box.text);
    return texts;
  }

  TempDir dir_;
  std::filesystem::path previous_;
  RecordingView view_;
  ParametersDialogHooks hooks_;
  // Becomes null by itself when the dialog is destroyed, which is how the tests see that a closed
  // dialog is really gone.
  QPointer<frmparam> open_;
  std::vector<std::string> events_;
};

// Every kind of value: ports, rates, type, flags, codes, payment, converter,
// folder, auto-start.
const std::string kFullFile = Lines({
    "# Set up for ermolux program",
    "[port] com3",
    "[baud] 4800",
    "[file] print.1",
    "[code] no",
    "[ecrt] pos21",
    "[multi type] true",
    "[time] 0",
    "[print_desc] true",
    "[print_code] true A",
    "[comments] false",
    "[currency]=2",
    "[convert2]=conv.exe",
    "[keyb_off]=true ",
    "[dir_depa]=true",
    "[quantity]=false",
    "[autostar]=YES",
    "[Defacto_]=no",
    "[location] \\jobs\\",
    "# End of parameter file #",
});

TEST_F(DialogTest, DesignStateBeforeLoading) {
  // Built directly instead of through OpenParametersDialog, so no file is loaded and no timer hook
  // is called.
  frmparam dialog(hooks_);
  EXPECT_EQ(dialog.windowTitle(), U("Παράμετροι Ermolux"));
  EXPECT_FALSE(dialog.isModal());
  EXPECT_EQ(dialog.comtxt->currentText(), "Com1");
  EXPECT_EQ(dialog.baudtxt->currentText(), "9600");
  EXPECT_EQ(dialog.typetxt->currentText(), "");
  EXPECT_TRUE(dialog.comtxt->isEditable());
  EXPECT_TRUE(dialog.baudtxt->isEditable());
  EXPECT_TRUE(dialog.typetxt->isEditable());
  // The six names, then the serial devices present on this computer.
  const std::vector<std::string> devices = ListSerialDevices();
  ASSERT_EQ(dialog.comtxt->count(), 6 + static_cast<int>(devices.size()));
  EXPECT_EQ(dialog.comtxt->itemText(5), "Com6");
  for (std::size_t i = 0; i < devices.size(); ++i)
    EXPECT_EQ(dialog.comtxt->itemText(6 + static_cast<int>(i)).toStdString(), devices[i]);
  EXPECT_EQ(dialog.baudtxt->itemText(3), "1200");
  EXPECT_EQ(dialog.typetxt->itemText(0), "VoravPos");
  EXPECT_EQ(dialog.typetxt->itemText(1), "Pos21");
  EXPECT_EQ(dialog.filetxt->maxLength(), 12);
  EXPECT_EQ(dialog.cnvtxt->maxLength(), 12);
  EXPECT_GT(dialog.location->maxLength(), 255);
  for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) EXPECT_FALSE(box->isChecked());
  for (QRadioButton* option : dialog.findChildren<QRadioButton*>()) EXPECT_FALSE(option->isChecked());
  // All five boxes carry the same object name, and the Index property checked below tells them
  // apart.
  const auto rates = dialog.findChildren<QLineEdit*>("txtVatRate");
  ASSERT_EQ(rates.size(), 5);
  for (int i = 0; i < 5; ++i) {
    QLineEdit* box = dialog.txtVatRate[static_cast<std::size_t>(i)];
    EXPECT_EQ(box->text(), "0.00");
    EXPECT_EQ(box->maxLength(), 5);
    EXPECT_EQ(box->property("Index").toInt(), i);
    // Only the fifth rate is read-only, and it is drawn in the button colour. That is why the
    // tests that enter rates fill four boxes and leave the last alone.
    EXPECT_EQ(box->isReadOnly(), i == 4);
  }
  EXPECT_EQ(dialog.txtVatRate[4]->palette().color(QPalette::Base),
            dialog.palette().color(QPalette::Button));
  EXPECT_TRUE(events_.empty());  // nothing happens before loading
}

// One row per control. The name finds the control and also becomes part of the test name, so it
// may hold only letters, digits and underscores.
struct CaptionCase {
  const char* name;  // object name
  // UTF-8, compared exactly. Some rows give a Greek letter as its bytes, such as \xce\xb5 for ε
  // after a Latin M, so swapping in a look-alike letter fails the test.
  const char* caption;
};

// Lets GoogleTest print a row by its name in failure messages instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const CaptionCase& c) { return out << c.name; }

class CaptionTest : public DialogTest, public ::testing::WithParamInterface<CaptionCase> {};

// Labels, buttons and group boxes share no common caption method, so each class is tried in turn.
// Check boxes and radio buttons are covered by QAbstractButton. Any other object yields a
// placeholder that matches no caption.
QString CaptionOf(QObject* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  if (auto* frame = qobject_cast<QGroupBox*>(control)) return frame->title();
  return QStringLiteral("<no caption>");
}

TEST_P(CaptionTest, ShowsItsCaption) {
  frmparam dialog(hooks_);
  QObject* control = dialog.findChild<QObject*>(GetParam().name);
  // Stops here if the object name is unknown, so a missing control is not reported as a wrong
  // caption.
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(CaptionOf(control), U(GetParam().caption));
}

// Latin look-alikes where the captions have them: K, E in the buttons, M in
// four check boxes (the ASCII box has a Greek Μ), X in "Xωρις".
INSTANTIATE_TEST_SUITE_P(
    Controls, CaptionTest,
    ::testing::Values(
        CaptionCase{"Label1", "Σειριακη Πορτα"}, CaptionCase{"Label2", "Αρχειο"},
        CaptionCase{"Label5", "Διαδρομη"}, CaptionCase{"Label3", "Ταμειακη"},
        CaptionCase{"descreption", "M\xce\xb5 Περιγραφη"}, CaptionCase{"comments", "M\xce\xb5 Σχολια"},
        CaptionCase{"quantity", "M\xce\xb5 Εκτυπωση Ποσοτητας"},
        CaptionCase{"keyb_locked", "Κλειδωμενο Πληκτρολογιο"},
        CaptionCase{"multi_print", "Print Manager"}, CaptionCase{"dirdep", "Direct Deparment"},
        CaptionCase{"ChkAuto", "Αυτόματη Έναρξη Εκτυπώσεων"},
        CaptionCase{"Frame1", "Εκτυπωση Κωδικου Ειδους"},
        CaptionCase{"print_code_numeric", "M\xce\xb5 Εκτυπωση Κωδικου Αριθμητικου"},
        CaptionCase{"print_code_ascii", "\xce\x9c\xce\xb5 Εκτυπωση Κωδικου Ascii"},
        CaptionCase{"Frame2", "Τροπος Εξοφλησης Αποδειξης"},
        CaptionCase{"total_file", "Οπως Στο Αρχειο"}, CaptionCase{"total_1", "Παντα Κυριο Νομισμα"},
        CaptionCase{"total_2", "Παντα Δευτερευων"}, CaptionCase{"Label4", "Επεξεργασια μεσω:"},
        CaptionCase{"defacto", "Συνδεση Defacto "}, CaptionCase{"Frame3", "Κατηγορίες ΦΠΑ"},
        CaptionCase{"OK", "K\xce\xb1ταχωρηση"}, CaptionCase{"restore", "E\xcf\x80αναφορα"}),
    [](const ::testing::TestParamInfo<CaptionCase>& row) { return std::string(row.param.name); });

// The five labels share one object name, so a search by name as in CaptionTest could not tell them
// apart. They are checked through the array instead.
TEST_F(DialogTest, CategoryLabels) {
  frmparam dialog(hooks_);
  const char* captions[] = {"Κατηγορία Α'", "Κατηγορία Β'", "Κατηγορία Γ'", "Κατηγορία Δ'",
                            "Κατηγορία Ε'"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(dialog.Label6[i]->objectName(), "Label6");
    EXPECT_EQ(dialog.Label6[i]->text(), U(captions[i]));
  }
}

TEST_F(DialogTest, LoadsEveryKindOfValue) {
  WriteParam(kFullFile);
  // WriteVatRates returns 0 on success. It has to run before Open(), which loads the rates into
  // the boxes.
  ASSERT_EQ(WriteVatRates({24, 13, 6.5, 0, 0}), 0);
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  EXPECT_EQ(events_, std::vector<std::string>{"timer2 off"});
  // The file says "com3", and the box shows the spelling of its list.
  EXPECT_EQ(dialog->comtxt->currentText(), "Com3");
  EXPECT_EQ(dialog->baudtxt->currentText(), "4800");
  EXPECT_EQ(dialog->filetxt->text(), "print.1");
  EXPECT_EQ(dialog->typetxt->currentText(), "Pos21");
  EXPECT_TRUE(dialog->multi_print->isChecked());
  EXPECT_TRUE(dialog->descreption->isChecked());
  EXPECT_FALSE(dialog->comments->isChecked());
  EXPECT_FALSE(dialog->quantity->isChecked());
  // The file's "[keyb_off]=true " ends in a blank and must still tick the box.
  EXPECT_TRUE(dialog->keyb_locked->isChecked());
  // The letter after "true" picks the box: A for ASCII, N for numeric.
  EXPECT_TRUE(dialog->print_code_ascii->isChecked());
  EXPECT_FALSE(dialog->print_code_numeric->isChecked());
  EXPECT_FALSE(dialog->total_file->isChecked());
  EXPECT_FALSE(dialog->total_1->isChecked());
  // "[currency]=2" picks the second currency. The value 1 belongs to total_1, as
  // SavedSettingsReopenTheSame shows.
  EXPECT_TRUE(dialog->total_2->isChecked());
  EXPECT_EQ(dialog->cnvtxt->text(), "conv.exe");
  EXPECT_FALSE(dialog->defacto->isChecked());
  EXPECT_TRUE(dialog->dirdep->isChecked());
  EXPECT_EQ(dialog->location->text(), "\\jobs\\");
  // Upper-case "YES" is accepted for this key.
  EXPECT_TRUE(dialog->ChkAuto->isChecked());
  // Rates are shown with a decimal comma and no padding: 6.5 becomes "6,5" and 24 stays "24".
  const char* rates[] = {"24", "13", "6,5", "0", "0"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(dialog->txtVatRate[i]->text(), rates[i]);
}

TEST_F(DialogTest, LoadsGreekValuesFromTheCodePage) {
  // The file holds one byte per Greek letter, not UTF-8: \xe1\xf1\xf7 is αρχ and \xc4\xc5\xc4 is
  // ΔΕΔ.
  WriteParam(Lines({"[file] \xe1\xf1\xf7.txt", "[location] \\\xc4\xc5\xc4\\"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->filetxt->text(), U("αρχ.txt"));
  EXPECT_EQ(dialog->location->text(), U("\\ΔΕΔ\\"));
  dialog->Save();
  // Saving has to turn the text back into the same single bytes. Writing UTF-8 here would fail
  // both checks.
  EXPECT_TRUE(HasLine(Param(), "[file] \xe1\xf1\xf7.txt"));
  EXPECT_TRUE(HasLine(Param(), "[location] \\\xc4\xc5\xc4\\"));
}

TEST_F(DialogTest, UnknownValuesLeaveTheDesignState) {
  // Each value has a known key but is not one the dialog can show: com9 lies beyond Com6, 19200 is
  // not an offered rate, and X is neither A nor N.
  WriteParam(Lines({"[port] com9", "[baud] 19200", "[ecrt] TECFP", "[print_code] true X", "[currency]=7",
                    "[multi type] TRUE"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->comtxt->currentText(), "Com1");
  EXPECT_EQ(dialog->baudtxt->currentText(), "9600");
  EXPECT_EQ(dialog->typetxt->currentText(), "");
  EXPECT_FALSE(dialog->print_code_ascii->isChecked());
  EXPECT_FALSE(dialog->print_code_numeric->isChecked());
  EXPECT_FALSE(dialog->total_file->isChecked() || dialog->total_1->isChecked() ||
               dialog->total_2->isChecked());
  // Only lower-case "true" ticks this box, unlike the auto-start key, which takes "YES".
  EXPECT_FALSE(dialog->multi_print->isChecked());
  // With no converter line the box shows a word meaning "without" rather than staying empty.
  EXPECT_EQ(dialog->cnvtxt->text(), U("Xωρις"));
  EXPECT_EQ(dialog->location->text(), "");
  EXPECT_FALSE(dialog->ChkAuto->isChecked());

  // Saved as shown: the initial port and rate, no register type, no payment line.
  dialog->Save();
  const std::string saved = Param();
  EXPECT_TRUE(HasLine(saved, "[port] com1"));
  EXPECT_TRUE(HasLine(saved, "[baud] 9600"));
  EXPECT_EQ(saved.find("[ecrt]"), std::string::npos);
  EXPECT_EQ(saved.find("[currency]"), std::string::npos);
  // The placeholder word in the converter box must not be saved as if it were a program name.
  EXPECT_EQ(saved.find("[convert2]"), std::string::npos);
  // With neither item code box ticked the value is written as "falseN", with no blank before the
  // N.
  EXPECT_TRUE(HasLine(saved, "[print_code] falseN"));
}

// The length limits bound typing only: what the files hold is shown whole and
// saved back unchanged, so opening and saving never renames the job file or
// changes a rate.
TEST_F(DialogTest, ValuesLongerThanTheTypingLimitAreShownAndSavedWhole) {
  // The job file name has 18 characters against a typing limit of 12, and the first rate shows as
  // 7 characters against a limit of 5. QLineEdit cuts even text set by code at its maximum length,
  // so the limit has to give way for such values.
  WriteParam(Lines({"[file] receipts_today.prn", "[convert2]=conv.exe"}));
  ASSERT_EQ(WriteVatRates({12.3456, 13, 6.5, 0, 0}), 0);
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->filetxt->text(), "receipts_today.prn");
  EXPECT_EQ(dialog->txtVatRate[0]->text(), "12,3456");
  EXPECT_EQ(dialog->cnvtxt->maxLength(), 12);  // a short value keeps the limit
  EXPECT_EQ(dialog->txtVatRate[1]->maxLength(), 5);
  dialog->Save();
  EXPECT_TRUE(HasLine(Param(), "[file] receipts_today.prn")) << Param();
  VatRates rates{};
  ASSERT_EQ(ReadVatRates(rates), 0);
  // Compared for exact equality: 12.3456 passes through the text "12,3456" and back, so the box
  // must show enough digits to recover the same number.
  EXPECT_EQ(rates, (VatRates{12.3456, 13, 6.5, 0, 0}));
}

TEST_F(DialogTest, TypingStopsAtTheLimit) {
  // The loaded name is short on purpose: a longer one would widen the limit under test.
  WriteParam(Lines({"[file] print"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  dialog->filetxt->clear();
  // Sixteen letters are sent as key presses, and the box keeps the first twelve.
  QTest::keyClicks(dialog->filetxt, "abcdefghijklmnop");
  EXPECT_EQ(dialog->filetxt->text(), "abcdefghijkl");
  dialog->txtVatRate[0]->clear();
  QTest::keyClicks(dialog->txtVatRate[0], "123456");
  EXPECT_EQ(dialog->txtVatRate[0]->text(), "12345");
}

// A row either picks a list entry or types a text. With item at 0 or above, typed is ignored.
struct TypeCase {
  const char* name;
  int item;           // chosen from the list, or -1
  const char* typed;  // typed instead
  const char* line;   // expected "[ecrt]" line, or "" for none
};

std::ostream& operator<<(std::ostream& out, const TypeCase& c) { return out << c.name; }

class RegisterTypeDialogTest : public DialogTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(RegisterTypeDialogTest, WritesItsLine) {
  WriteParam(Lines({"[port] com2"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  if (GetParam().item >= 0) {
    dialog->typetxt->setCurrentIndex(GetParam().item);
  } else {
    // setEditText changes the text but not the selected index, so the type to save has to be
    // recognised from the text.
    dialog->typetxt->setEditText(U(GetParam().typed));
  }
  QTest::mouseClick(dialog->OK, Qt::LeftButton);
  const std::string saved = Param();
  // An empty expected line means that no "[ecrt]" line may be written at all, not that its value
  // is blank.
  if (*GetParam().line == '\0') {
    EXPECT_EQ(saved.find("[ecrt]"), std::string::npos);
  } else {
    EXPECT_TRUE(HasLine(saved, GetParam().line)) << saved;
  }
}

// "Poseidon 21" is not in the list but saves the same value as the list's "Pos21". The double
// blank in "TEC  Fiscal Printer" is part of the typed text. An empty or unknown text writes no
// line.
INSTANTIATE_TEST_SUITE_P(
    Types, RegisterTypeDialogTest,
    ::testing::Values(TypeCase{"pos21_chosen", 1, "", "[ecrt] pos21"},
                      TypeCase{"poseidon_typed", -1, "Poseidon 21", "[ecrt] pos21"},
                      TypeCase{"voravpos_chosen", 0, "", "[ecrt] vorav"},
                      TypeCase{"tec_typed", -1, "TEC  Fiscal Printer", "[ecrt] TECFP"},
                      TypeCase{"mikropos_typed", -1, "MikroPos", "[ecrt] mikro"},
                      TypeCase{"empty", -1, "", ""}, TypeCase{"unknown_typed", -1, "Other", ""}),
    [](const ::testing::TestParamInfo<TypeCase>& row) { return std::string(row.param.name); });

TEST_F(DialogTest, TecfpOpensEmptyAndWritesNoTypeLine) {
  WriteParam(Lines({"[ecrt] TECFP"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // The dialog has no text to show for this value, so the box opens empty, and an empty type box
  // saves no line.
  EXPECT_EQ(dialog->typetxt->currentText(), "");
  dialog->Save();
  EXPECT_EQ(Param().find("[ecrt]"), std::string::npos);
}

TEST_F(DialogTest, ItemCodeBoxesAreExclusive) {
  WriteParam(Lines({"[print_code] true A"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->print_code_ascii->isChecked());
  // These are check boxes, not radio buttons, so the dialog itself has to untick the other one.
  QTest::mouseClick(dialog->print_code_numeric, Qt::LeftButton);
  EXPECT_TRUE(dialog->print_code_numeric->isChecked());
  EXPECT_FALSE(dialog->print_code_ascii->isChecked());
  dialog->Save();
  EXPECT_TRUE(HasLine(Param(), "[print_code] true N"));
}

TEST_F(DialogTest, ClickingTheTickedItemCodeBoxClearsBoth) {
  WriteParam(Lines({"[print_code] true N"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog->print_code_ascii, Qt::LeftButton);
  EXPECT_TRUE(dialog->print_code_ascii->isChecked());
  EXPECT_FALSE(dialog->print_code_numeric->isChecked());
  // The second click clears the box without ticking the other, so "no item code" can be chosen
  // again. Radio buttons would not allow that.
  QTest::mouseClick(dialog->print_code_ascii, Qt::LeftButton);
  EXPECT_FALSE(dialog->print_code_ascii->isChecked());
  EXPECT_FALSE(dialog->print_code_numeric->isChecked());
  dialog->Save();
  EXPECT_TRUE(HasLine(Param(), "[print_code] falseN"));
}

TEST_F(DialogTest, DefactoInTheFileShowsItsPrintFile) {
  WriteParam(Lines({"[file] print.1", "[Defacto_]=yes", "[location] \\shop\\"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->defacto->isChecked());
  // The flag in the file replaces the loaded name "print.1" with the fixed print file.
  EXPECT_EQ(dialog->filetxt->text(), "noname.prn");
  EXPECT_EQ(dialog->location->text(), "\\shop\\");  // the file's folder wins
}

TEST_F(DialogTest, DefactoOnTheLastLineTicksTheBox) {
  // A later "[Defacto_]" line would override; here the last line alone says "ye".
  WriteParam("[file] print.1\r\n[location] \\shop\\\r\n[Defacto_]=ye");
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->defacto->isChecked());
  EXPECT_EQ(dialog->filetxt->text(), "noname.prn");
}

TEST_F(DialogTest, DefactoClickSetsFileAndFolder) {
  WriteParam(Lines({"[file] print.1", "[location] \\shop\\"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  dialog->defacto->click();  // the caption is short: a click at the box's centre may miss it
  EXPECT_TRUE(dialog->defacto->isChecked());
  EXPECT_EQ(dialog->filetxt->text(), "noname.prn");
  // Ticking by hand sets the folder as well, whereas a flag loaded from the file leaves the folder
  // alone.
  EXPECT_EQ(dialog->location->text(), "\\cl\\data\\");
  // A different name is typed first, so the check after the second click proves that unticking
  // sets the file name too instead of leaving the box as it was.
  dialog->filetxt->setText("other.prn");
  dialog->defacto->click();  // the caption is short: a click at the box's centre may miss it
  EXPECT_FALSE(dialog->defacto->isChecked());
  EXPECT_EQ(dialog->filetxt->text(), "noname.prn");
  // Unticking empties the folder. The "\shop\" loaded at the start does not come back.
  EXPECT_EQ(dialog->location->text(), "");
}

TEST_F(DialogTest, RateBoxSelectsItsContentsOnFocus) {
  WriteParam(Lines({"[port] com1"}));
  ASSERT_EQ(WriteVatRates({24, 13, 6.5, 0, 0}), 0);
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  QLineEdit* box = dialog->txtVatRate[2];
  // Clears any selection left from opening, which could otherwise satisfy the check by itself.
  box->deselect();
  QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
  // The focus event is sent straight to the box, so the test does not depend on the offscreen
  // window being active. The call after it runs whatever the focus handler has queued.
  QApplication::sendEvent(box, &focus);
  QCoreApplication::processEvents();
  EXPECT_EQ(box->selectedText(), "6,5");
}

TEST_F(DialogTest, BadRateStopsTheSaveAfterParamIni) {
  WriteParam(Lines({"[port] com2", "[baud] 4800"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  dialog->baudtxt->setCurrentIndex(2);  // 2400
  // The third rate is the bad one. The fourth is valid, to show whether the check goes on past the
  // first error.
  const char* typed[] = {"1.5", "2.5", "abc", "4.5"};
  for (std::size_t i = 0; i < 4; ++i) dialog->txtVatRate[i]->setText(typed[i]);
  // Drops the "timer2 off" logged on opening, so an empty list below means that nothing has been
  // called since.
  events_.clear();
  QTest::mouseClick(dialog->OK, Qt::LeftButton);

  // The rates are taken in order: the first two have been rewritten with a comma, the bad one is
  // left as typed, and the fourth still has its dot because it was never reached.
  EXPECT_EQ(dialog->txtVatRate[0]->text(), "1,5");
  EXPECT_EQ(dialog->txtVatRate[1]->text(), "2,5");
  EXPECT_EQ(dialog->txtVatRate[2]->text(), "abc");
  EXPECT_EQ(dialog->txtVatRate[3]->text(), "4.5");
  ASSERT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(view_.Boxes()[0].text, "Λάθος στίς κατηγορίες ΦΠΑ!");
  EXPECT_EQ(view_.Boxes()[0].caption, "");
  EXPECT_EQ(view_.Boxes()[0].icon, BoxIcon::None);
  EXPECT_EQ(view_.Boxes()[0].buttons, BoxButtons::Ok);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(events_.empty());                  // neither closed nor ended
  EXPECT_TRUE(HasLine(Param(), "[baud] 2400"));  // param.ini already rewritten
  // The rates are written only once all of them have passed, so a bad third rate leaves no file
  // behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists("vats.dat"));
}

TEST_F(DialogTest, SaveWritesBothFilesAndEndsTheProgram) {
  WriteParam(Lines({"[port] com2"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // The fifth rate cannot be typed. With no vats.dat to load it stays 0, and 0 is what the file
  // must hold afterwards.
  const char* typed[] = {"24", "13", "6.5", "0"};
  for (std::size_t i = 0; i < 4; ++i) dialog->txtVatRate[i]->setText(typed[i]);
  events_.clear();
  QTest::mouseClick(dialog->OK, Qt::LeftButton);

  ASSERT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(view_.Boxes()[0].text,
            "Πρεπει να επανεκκινησετε το Ermolux για ενεργοποιηση των μεταβολων ");
  EXPECT_EQ(view_.Boxes()[0].caption, "Ermolux-Προσοχη");
  // The restart notice has the error icon even though the save succeeded.
  EXPECT_EQ(view_.Boxes()[0].icon, BoxIcon::Error);
  // The dialog closes, which turns the timer back on, before the program is asked to end.
  EXPECT_EQ(events_, (std::vector<std::string>{"timer2 on", "end"}));
  // Closing only schedules the deletion, and open_ is not null until this has run.
  Flush();
  EXPECT_TRUE(open_.isNull());
  VatRates rates{};
  ASSERT_EQ(ReadVatRates(rates), 0);
  EXPECT_EQ(rates, (VatRates{24, 13, 6.5, 0, 0}));
  EXPECT_TRUE(HasLine(Param(), "[port] com2"));
}

TEST_F(DialogTest, ButtonActionsRunAsHandlersOfTheProgram) {
  WriteParam(Lines({"[port] com2"}));
  // The hook is handed the button's whole action as body and has to call it, or the click does
  // nothing. It is set before Open(), so the dialog starts with it.
  hooks_.as_handler = [this](const std::function<void()>& body) {
    events_.push_back("handler begins");
    body();
    events_.push_back("handler ends");
  };
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  events_.clear();
  QTest::mouseClick(dialog->restore, Qt::LeftButton);
  EXPECT_EQ(events_, (std::vector<std::string>{"handler begins", "timer2 off", "handler ends"}));
  events_.clear();
  QTest::mouseClick(dialog->OK, Qt::LeftButton);
  // Closing the dialog and ending the program both happen inside the wrapper, so an error raised
  // in either would pass through it.
  EXPECT_EQ(events_, (std::vector<std::string>{"handler begins", "timer2 on", "end", "handler ends"}));
  EXPECT_EQ(view_.Boxes().size(), 1u);
}

TEST_F(DialogTest, UnwritableVatFileIsReportedAndTheProgramStillEnds) {
  WriteParam(Lines({"[port] com2"}));
  // A directory of that name makes writing fail whatever the user's rights, even for root.
  std::filesystem::create_directory("vats.dat");
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // Rates that cannot be read open as 0, without a message.
  for (QLineEdit* box : dialog->txtVatRate) EXPECT_EQ(box->text(), "0");
  events_.clear();
  dialog->Save();
  // The error comes first and the restart notice still follows, because param.ini has already been
  // saved and its changes need the restart.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                            "Λάθος κατά την αποθήκευση τών κατηγορίών ΦΠΑ!",
                            "Πρεπει να επανεκκινησετε το Ermolux για ενεργοποιηση των μεταβολων "}));
  EXPECT_EQ(view_.Boxes()[0].icon, BoxIcon::None);
  EXPECT_EQ(view_.Boxes()[0].caption, "");
  EXPECT_EQ(events_, (std::vector<std::string>{"timer2 on", "end"}));
}

TEST_F(DialogTest, UnwritableParamIniEndsBeforeTheRates) {
  WriteParam(Lines({"[port] com2"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // The file is replaced only after Open(), since the dialog needs a readable param.ini to open at
  // all.
  std::filesystem::remove("param.ini");
  std::filesystem::create_directory("param.ini");
  events_.clear();
  dialog->Save();
  // The failed write of param.ini gives number 75, where a missing file gives 53. It is the only
  // event: the dialog neither turns the timer on nor asks for the end itself, and the rates are
  // not touched.
  EXPECT_EQ(events_, (std::vector<std::string>{"fatal 75"}));
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_FALSE(std::filesystem::exists("vats.dat"));
}

TEST_F(DialogTest, WithoutAFatalHookTheDialogReportsAndEnds) {
  // Cleared before opening, because the failure happens while the dialog is being opened.
  hooks_.fatal = nullptr;
  frmparam* dialog = OpenParametersDialog(open_, nullptr, hooks_);  // no param.ini
  EXPECT_EQ(dialog, nullptr);
  ASSERT_EQ(view_.Boxes().size(), 1u);
  // rfind with position 0 tests for a prefix, so only the start of the text, up to the number and
  // the CR, is fixed here.
  EXPECT_EQ(view_.Boxes()[0].text.rfind("Λάθος : 53\r", 0), 0u);
  EXPECT_EQ(view_.Boxes()[0].icon, BoxIcon::Error);
  EXPECT_EQ(events_.back(), "end");
}

TEST_F(DialogTest, MissingParamIniOnOpeningIsFatal) {
  frmparam* dialog = OpenParametersDialog(open_, nullptr, hooks_);
  EXPECT_EQ(dialog, nullptr);
  EXPECT_TRUE(open_.isNull());
  // The timer is stopped before the file is read, and a failed opening does not start it again.
  EXPECT_EQ(events_, (std::vector<std::string>{"timer2 off", "fatal 53"}));
}

TEST_F(DialogTest, RestoreDiscardsEditsAndKeepsAutoStart) {
  // The file mixes good values with ones the dialog does not know: the rate 19200 and the payment
  // 9. It has no register type at all, so the defaults can be told apart from loaded values.
  WriteParam(Lines({"[port] com2", "[baud] 19200", "[print_code] true A", "[AutoStar]=no",
                    "[file] print.1", "[currency]=9", "[Defacto_]=no"}));
  ASSERT_EQ(WriteVatRates({24, 13, 6.5, 0, 0}), 0);
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // Must start unticked, so that the click further down ticks it and the last check has something
  // to keep.
  ASSERT_FALSE(dialog->ChkAuto->isChecked());
  dialog->comtxt->setEditText("Com5");
  dialog->baudtxt->setCurrentIndex(1);
  dialog->typetxt->setCurrentIndex(1);
  dialog->filetxt->setText("edited");
  QTest::mouseClick(dialog->print_code_numeric, Qt::LeftButton);
  // Besides ticking the box, this overwrites the file name and the folder, and Restore has to undo
  // that as well.
  dialog->defacto->click();  // the caption is short: a click at the box's centre may miss it
  dialog->total_2->setChecked(true);
  dialog->txtVatRate[0]->setText("99");
  QTest::mouseClick(dialog->ChkAuto, Qt::LeftButton);
  events_.clear();

  QTest::mouseClick(dialog->restore, Qt::LeftButton);
  EXPECT_EQ(events_, std::vector<std::string>{"timer2 off"});
  EXPECT_EQ(dialog->comtxt->currentText(), "Com2");
  EXPECT_EQ(dialog->baudtxt->currentText(), "9600");      // default, the file's rate is unknown
  // Opening would leave this box empty and no payment chosen for the same file. Restore fills in a
  // default for both instead.
  EXPECT_EQ(dialog->typetxt->currentText(), "VoravPos");  // default, no type in the file
  EXPECT_EQ(dialog->filetxt->text(), "print.1");
  EXPECT_TRUE(dialog->print_code_ascii->isChecked());
  EXPECT_FALSE(dialog->print_code_numeric->isChecked());
  EXPECT_FALSE(dialog->defacto->isChecked());
  EXPECT_TRUE(dialog->total_file->isChecked());  // default, the file's payment is unknown
  EXPECT_EQ(dialog->txtVatRate[0]->text(), "24");
  EXPECT_TRUE(dialog->ChkAuto->isChecked());  // kept, the file does not tick it
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(DialogTest, RestoreWithParamIniGoneIsFatal) {
  WriteParam(Lines({"[port] com2"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // Removed after opening, so the failure can come only from Restore reading the file again.
  std::filesystem::remove("param.ini");
  events_.clear();
  dialog->Restore();
  EXPECT_EQ(events_, (std::vector<std::string>{"timer2 off", "fatal 53"}));
}

TEST_F(DialogTest, CloseBoxWritesNothing) {
  WriteParam(kFullFile);
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  // The edits are there so that an accidental save would change param.ini or create vats.dat.
  dialog->comtxt->setCurrentIndex(5);
  dialog->txtVatRate[0]->setText("7");
  events_.clear();
  dialog->close();
  // Closing turns the timer on but does not ask the program to end, unlike a save.
  EXPECT_EQ(events_, std::vector<std::string>{"timer2 on"});
  EXPECT_EQ(Param(), kFullFile);
  EXPECT_FALSE(std::filesystem::exists("vats.dat"));
  EXPECT_TRUE(view_.Boxes().empty());
  Flush();
  EXPECT_TRUE(open_.isNull());
}

TEST_F(DialogTest, OpeningAgainBringsTheOpenDialogToTheFront) {
  WriteParam(Lines({"[port] com2"}));
  frmparam* first = Open();
  ASSERT_NE(first, nullptr);
  first->filetxt->setText("edited");
  // The second call must return the same object. The final event list also shows that it did not
  // stop the timer again.
  EXPECT_EQ(Open(), first);
  EXPECT_EQ(first->filetxt->text(), "edited");  // not reloaded
  first->close();
  // Without this open_ would still point to the closed dialog when Open() is called next.
  Flush();
  frmparam* second = Open();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->filetxt->text(), "");  // created afresh, loaded from the file
  // One "timer2 off" for each dialog created and one "timer2 on" for the one closed.
  EXPECT_EQ(events_, (std::vector<std::string>{"timer2 off", "timer2 on", "timer2 off"}));
}

TEST_F(DialogTest, SavedSettingsReopenTheSame) {
  WriteParam(Lines({"[port] com1"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  dialog->comtxt->setCurrentIndex(3);
  dialog->baudtxt->setCurrentIndex(2);
  // Overwritten by the Defacto click further down, so this name never reaches the file.
  dialog->filetxt->setText("print.*");
  dialog->typetxt->setCurrentIndex(0);
  dialog->cnvtxt->setText("cnv.exe");
  // The file has only a port line, so these boxes start unticked and one click ticks each.
  for (QCheckBox* box : {dialog->descreption, dialog->comments, dialog->quantity, dialog->keyb_locked,
                         dialog->multi_print, dialog->dirdep, dialog->ChkAuto})
    box->click();  // a click on the caption's centre can miss a short caption in a wide box
  QTest::mouseClick(dialog->print_code_numeric, Qt::LeftButton);
  QTest::mouseClick(dialog->total_1, Qt::LeftButton);
  dialog->defacto->click();  // the caption is short: a click at the box's centre may miss it
  // Has to come after the Defacto click, which sets its own folder and would overwrite this one.
  dialog->location->setText("\\shop\\jobs\\");
  const char* typed[] = {"24", "13", "6.5", "0"};
  for (std::size_t i = 0; i < 4; ++i) dialog->txtVatRate[i]->setText(typed[i]);
  dialog->Save();
  Flush();
  ASSERT_TRUE(open_.isNull());

  frmparam* again = Open();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->comtxt->currentText(), "Com4");
  EXPECT_EQ(again->baudtxt->currentText(), "2400");
  EXPECT_EQ(again->filetxt->text(), "noname.prn");  // Defacto's print file
  EXPECT_EQ(again->typetxt->currentText(), "VoravPos");
  EXPECT_EQ(again->cnvtxt->text(), "cnv.exe");
  for (QCheckBox* box :
       {again->descreption, again->comments, again->quantity, again->keyb_locked, again->multi_print,
        again->dirdep, again->ChkAuto, again->defacto, again->print_code_numeric})
    EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
  EXPECT_FALSE(again->print_code_ascii->isChecked());
  EXPECT_TRUE(again->total_1->isChecked());
  EXPECT_EQ(again->location->text(), "\\shop\\jobs\\");
  const char* shown[] = {"24", "13", "6,5", "0", "0"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(again->txtVatRate[i]->text(), shown[i]);

  // Reads the file without the dialog to check the stored spellings: lower-case port, short type
  // name, and "ye" for the Defacto flag. Auto-start comes back beside the parameters, not among
  // them.
  ParamReadResult read = ReadParameters(ParamReader::Dialog);
  EXPECT_EQ(read.params.Port, "com4");
  EXPECT_EQ(read.params.ecrt, "vorav");
  EXPECT_EQ(read.params.CODEPR, "true N");
  EXPECT_EQ(read.params.curr, "1");
  EXPECT_EQ(read.params.defacto, "ye");
  EXPECT_TRUE(read.auto_start);
}

TEST_F(DialogTest, ConverterBox) {
  WriteParam(Lines({"[port] com1"}));
  frmparam* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->cnvtxt->text(), U("Xωρις"));
  dialog->Save();
  EXPECT_EQ(Param().find("[convert2]"), std::string::npos);
  Flush();

  // The earlier dialog was deleted by Flush(), so the old pointer must be replaced before it is
  // used.
  dialog = Open();
  ASSERT_NE(dialog, nullptr);
  dialog->cnvtxt->clear();
  dialog->Save();
  // An emptied box writes the key with no value, while the placeholder word writes no line at all.
  // Both open as the placeholder.
  EXPECT_TRUE(HasLine(Param(), "[convert2]="));
  Flush();

  dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->cnvtxt->text(), U("Xωρις"));  // an empty converter reads back as none
}

}  // namespace
}  // namespace ermolux
