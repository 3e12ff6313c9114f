// Shows the main window and the parameters dialog with sample settings on the
// current display, saves a picture of each and reports every caption
// character that the font in use cannot draw (a missing glyph shows as a box
// to the operator). Usage: window_screenshot OUTPUT_FOLDER
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/state_texts.h"
#include "desktop/parameters_dialog.h"
#include "settings/vat_file.h"
#include "desktop/main_window.h"
#include "station/station.h"

namespace {

// Characters of `text` that `widget`'s font has no glyph for.
QString Missing(const QWidget* widget, const QString& text) {
  // The widget's own font is measured, so a control set in another font than the window's is
  // judged by the one it draws with.
  QFontMetrics metrics(widget->font());
  QString missing;
  // White space is passed over because it has nothing to draw. Repeats are kept: a character
  // missing in two captions is listed twice.
  for (QChar c : text)
    if (!c.isSpace() && !metrics.inFont(c)) missing += c;
  return missing;
}

// Every caption a window shows: labels, buttons, frames, menus and entries.
QString MissingInWindow(const QWidget* window) {
  // The checks below use findChildren, which searches at every depth, so captions nested inside
  // frames are covered too.
  QString missing = Missing(window, window->windowTitle());
  for (const QLabel* label : window->findChildren<QLabel*>()) missing += Missing(label, label->text());
  for (const QAbstractButton* button : window->findChildren<QAbstractButton*>())
    missing += Missing(button, button->text());
  for (const QGroupBox* frame : window->findChildren<QGroupBox*>())
    missing += Missing(frame, frame->title());
  // An entry is measured with the font of the menu that shows it. A submenu's title is also an
  // entry of its parent, so it is checked twice; callers only ask whether the result is empty.
  for (const QMenu* menu : window->findChildren<QMenu*>()) {
    missing += Missing(menu, menu->title());
    for (const QAction* action : menu->actions()) missing += Missing(menu, action->text());
  }
  return missing;
}

// Renders the widget and its children into a picture and writes it as PNG whatever the file's
// extension; false means nothing usable was saved.
bool Save(QWidget* window, const std::filesystem::path& file) {
  if (!window->grab().save(QString::fromStdString(file.string()), "PNG")) {
    std::fprintf(stderr, "cannot save %s\n", file.c_str());
    return false;
  }
  std::printf("saved %s\n", file.c_str());
  return true;
}

}  // namespace

// Exits with 2 on a wrong number of arguments, and with 1 when a window, a glyph or a saved
// picture is missing.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  // Made absolute before the working directory changes: a relative folder would otherwise land in
  // the scratch folder and be deleted with it.
  const std::filesystem::path output = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(output);

  // The dialog reads its files from the working directory: a scratch one.
  std::string folder = (std::filesystem::temp_directory_path() / "ermolux-shot-XXXXXX").string();
  // mkdtemp replaces the six X's inside the string's own buffer, so afterwards `folder` holds the
  // real name.
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  std::filesystem::current_path(folder);
  std::ofstream("param.ini", std::ios::binary)
      << "[port] com2\r\n[baud] 9600\r\n[file] print.1\r\n[ecrt] vorav\r\n"
         "[multi type] true\r\n[print_desc] true\r\n[print_code] true N\r\n"
         "[comments] true\r\n[currency]=0\r\n[keyb_off]=false\r\n[quantity]=true\r\n"
         "[AutoStar]=yes\r\n[Defacto_]=no\r\n[location] \\cl\\data\\\r\n";
  ermolux::WriteVatRates({24, 13, 6.5, 0, 0});

  ermolux::MainWindow window(ermolux::Edition::General);
  // No station drives this window, so the sample values go straight into its labels.
  window.serialtxt->setText(QStringLiteral("com2"));
  window.baudtxt->setText(QStringLiteral("9600"));
  window.filetxt->setText(QStringLiteral("print.1 @Path : \\cl\\data\\"));
  window.ecrtxt->setText(QStringLiteral("vorav"));
  window.SetStatus(std::string(ermolux::texts::kStatusOffline) + "\r\n" +
                   ermolux::texts::kStatusAttempt + "1/3");
  window.SetTitle(ermolux::texts::kTitleFailed);
  window.show();

  ermolux::MainWindow& view = window;
  ermolux::ParametersDialogHooks hooks;
  hooks.view = &view;
  // Becomes null when the dialog is deleted, which makes the delete at the end harmless in either
  // case.
  QPointer<ermolux::frmparam> open;
  ermolux::frmparam* dialog = ermolux::OpenParametersDialog(open, nullptr, hooks);
  if (dialog == nullptr) return 1;

  int status = 0;
  // Fires only once exec runs, with both windows shown. The captured locals outlive it because
  // main stays in exec until quit.
  QTimer::singleShot(500, &window, [&] {
    const QString missing = MissingInWindow(&window) + MissingInWindow(dialog);
    if (!missing.isEmpty()) {
      std::fprintf(stderr, "characters without a glyph: %s\n", missing.toStdString().c_str());
      status = 1;
    }
    std::printf("font: %s\n", window.font().family().toStdString().c_str());
    // When the first picture fails, the second is not attempted.
    if (!Save(&window, output / "main_window.png") || !Save(dialog, output / "frmparam.png")) status = 1;
    dialog->close();
    // The open-receipt question, read and saved while it waits, then left for later.
    QTimer::singleShot(300, &window, [&] {
      // Runs while ShowMessage below is still waiting, so the box is the active modal window.
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) {
        std::fprintf(stderr, "the open-receipt question is not shown\n");
        status = 1;
        return;
      }
      const QString without_glyph = MissingInWindow(box);
      if (!without_glyph.isEmpty()) {
        std::fprintf(stderr, "characters without a glyph: %s\n", without_glyph.toStdString().c_str());
        status = 1;
      }
      if (!Save(box, output / "receipt_open_box.png")) status = 1;
      // The click answers the box, which lets ShowMessage return and the program go on to quit.
      if (auto* later = box->findChild<QAbstractButton*>(QStringLiteral("later"))) later->click();
    });
    const std::string receipt =
        "Η απόδειξη της εργασίας [jobs/print.1] έμεινε ανοιχτή στην ταμειακή.\r"
        "Η ταμειακή επιβεβαίωσε 2 εντολές της εργασίας (τελευταία η εντολή 2 «KX120R2ΚΑΦΕ ΦΙΛΤΡΟΥ»).\r"
        "Η εντολή 3 «KX350R1ΤΥΡΟΠΙΤΑ» στάλθηκε χωρίς να είναι γνωστό αν την εκτέλεσε η ταμειακή.\r"
        "Καμία άλλη εργασία δεν στέλνεται πριν ταχτοποιηθεί αυτή η απόδειξη.";
    // Blocks until the box is answered, which is why the timer that reads and answers it is armed
    // beforehand.
    window.ShowMessage(ermolux::ReceiptResolutionQuestion(receipt, true), "",
                       ermolux::BoxIcon::Exclamation, ermolux::BoxButtons::Resolutions);
    app.quit();
  });
  app.exec();
  delete open.data();  // quitting may already have closed (and deleted) it
  // Leaves the scratch folder before it is removed.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
  return status;
}
