// Shows the parameters dialog with sample settings on the current display,
// saves a picture of it and reports caption characters that the dialog's
// font cannot draw. Usage: frmparam_screenshot OUTPUT.png
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/frmparam.h"

namespace {

// Message boxes go to standard error.
class PrintingView : public ermolux::OperatorView {
 public:
  void SetStatus(const std::string&) override {}
  std::string Status() const override { return std::string(); }
  void SetTitle(const std::string&) override {}
  void Repaint() override {}
  void SetVisible(bool) override {}
  void SetProgressMaximum(int) override {}
  void SetProgressValue(int) override {}
  ermolux::BoxAnswer ShowMessage(const std::string& text, const std::string& caption,
                                 ermolux::BoxIcon, ermolux::BoxButtons) override {
    // The answer comes back at once, so a message box never holds up an unattended run.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return ermolux::BoxAnswer::Ok;
  }
  void ProcessEvents() override {}
};

// Characters of `text` that `widget`'s font has no glyph for.
QString Missing(const QWidget* widget, const QString& text) {
  QFontMetrics metrics(widget->font());
  QString missing;
  // The loop goes by UTF-16 unit, so a character stored as a surrogate pair is tested as two
  // halves. Repeated characters are reported each time they occur.
  for (QChar c : text)
    if (!c.isSpace() && !metrics.inFont(c)) missing += c;
  return missing;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // QApplication has already taken its own options, such as -platform, out of argc and argv, so
  // only the output path should remain.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  // Resolved before the working directory changes below; a relative path would otherwise end up in
  // the temporary folder and be deleted with it.
  const std::string output = std::filesystem::absolute(argv[1]).string();

  // mkdtemp overwrites the six X's in place, so afterwards the string holds the real folder name
  // used for the cleanup.
  std::string folder = (std::filesystem::temp_directory_path() / "ermolux-shot-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  std::filesystem::current_path(folder);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the code below runs.
  std::ofstream("param.ini", std::ios::binary)
      << "[port] com2\r\n[baud] 9600\r\n[file] print.1\r\n[ecrt] vorav\r\n"
         "[multi type] true\r\n[print_desc] true\r\n[print_code] true N\r\n"
         "[comments] true\r\n[currency]=0\r\n[keyb_off]=false\r\n[quantity]=true\r\n"
         "[AutoStar]=yes\r\n[Defacto_]=no\r\n[location] \\cl\\data\\\r\n";
  ermolux::WriteVatRates({24, 13, 6.5, 0, 0});

  PrintingView view;
  ermolux::ParametersDialogHooks hooks;
  hooks.view = &view;
  QPointer<ermolux::frmparam> open;
  ermolux::frmparam* dialog = ermolux::OpenParametersDialog(open, nullptr, hooks);
  if (dialog == nullptr) return 1;

  int status = 0;
  // The timer fires only once exec() runs the event loop, which lets the dialog be laid out and
  // painted first. With the dialog as context object, the lambda is dropped if the dialog is
  // destroyed earlier. The captured locals stay valid because exec() returns before main does.
  QTimer::singleShot(500, dialog, [&] {
    QString missing;
    for (QLabel* label : dialog->findChildren<QLabel*>()) missing += Missing(label, label->text());
    // QAbstractButton covers check boxes as well as push buttons, and findChildren also searches
    // nested widgets.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
      missing += Missing(button, button->text());
    for (QGroupBox* frame : dialog->findChildren<QGroupBox*>())
      missing += Missing(frame, frame->title());
    missing += Missing(dialog, dialog->windowTitle());
    if (!missing.isEmpty()) {
      std::fprintf(stderr, "characters without a glyph: %s\n", missing.toStdString().c_str());
      status = 1;
    }
    std::printf("font: %s\n", dialog->font().family().toStdString().c_str());
    // A missing glyph sets the status to 1 but does not stop the picture from being saved.
    if (!dialog->grab().save(QString::fromStdString(output), "PNG")) {
      std::fprintf(stderr, "cannot save %s\n", output.c_str());
      status = 1;
    } else {
      std::printf("saved %s\n", output.c_str());
    }
    app.quit();
  });
  app.exec();
  // The QPointer turns null when the dialog is destroyed, and deleting null does nothing.
  delete open.data();  // quitting may already have closed (and deleted) it
  // Leave the folder first, so that the process is not left in a deleted working directory.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
  return status;
}
