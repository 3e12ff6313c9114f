// The about window per edition, its buttons, and the help text opened in the
// desktop's viewer (the working folder's own, else the installed one); the
// real window offscreen.
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/installed_files.h"
#include "desktop/about_window.h"
#include "desktop/help.h"
#include "test_window.h"
#include "station/about.h"

namespace ermolux {
namespace {

using testing::TestWindow;

// Finds the about window by its object name. A hidden dialog is still a child of the main window,
// so only a visible one counts; nullptr means that none is showing.
QDialog* AboutWindow(MainWindow& window) {
  for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("frmAbout")))
    if (dialog->isVisible()) return dialog;
  return nullptr;
}

// Looks for a label first, then a button. A name that is neither gives a marker text instead of a
// null pointer being followed, so a failed comparison prints which widget was not found.
std::string Text(QDialog* dialog, const char* name) {
  if (auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name)))
    return label->text().toStdString();
  if (auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name)))
    return button->text().toStdString();
  return "<missing " + std::string(name) + ">";
}

struct EditionCase {
  const char* name;
  Edition edition;
  const char* version;
};

class AboutEditionTest : public ::testing::TestWithParam<EditionCase> {};

TEST_P(AboutEditionTest, ShowsTheTitleAndTheEditionsVersion) {
  TestWindow window(GetParam().edition);
  window.show();
  ShowAboutWindow(window, window, window.edition());
  QDialog* about = AboutWindow(window);
  ASSERT_NE(about, nullptr);
  EXPECT_FALSE(about->isModal());
  EXPECT_EQ(about->windowTitle().toStdString(), "Σχετικα Ermolux");
  EXPECT_EQ(Text(about, "lblTitle"), "Ermolux");
  EXPECT_EQ(Text(about, "lblVersion"), GetParam().version);
  EXPECT_EQ(Text(about, "cmdOK"), "OK");
  EXPECT_EQ(Text(about, "cmdSysInfo"), "&System Info...");
  EXPECT_FALSE(Text(about, "lblDescription").empty());
  EXPECT_NE(about->findChild<QLabel*>(QStringLiteral("picIcon")), nullptr);
  // The label and VersionText are held to the same string, so neither can change its numbering
  // alone.
  EXPECT_EQ(VersionText(GetParam().edition), GetParam().version);
  // The main window stays usable.
  EXPECT_TRUE(window.isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, AboutEditionTest,
                         ::testing::Values(EditionCase{"ermolux", Edition::General, "Version 6.0.0"},
                                           EditionCase{"ermolux4vanta", Edition::Vanta, "Version 1.0.0"},
                                           EditionCase{"ermolux4vanta1", Edition::Vanta1,
                                                       "Version 1.1.0"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(AboutTest, OkClosesItAndShowsTheHiddenMainWindow) {
  TestWindow window(Edition::General);
  // Hidden first, so that its being visible later can only come from what follows.
  window.hide();
  ShowAboutWindow(window, window, window.edition());
  QDialog* about = AboutWindow(window);
  ASSERT_NE(about, nullptr);
  // click() runs the directly connected handlers before it returns, so the checks can follow at
  // once without an event loop.
  about->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(AboutWindow(window), nullptr);
  EXPECT_TRUE(window.boxes.empty());
}

TEST(AboutTest, SystemInformationIsUnavailable) {
  TestWindow window(Edition::General);
  window.show();
  ShowAboutWindow(window, window, window.edition());
  QDialog* about = AboutWindow(window);
  ASSERT_NE(about, nullptr);
  about->findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->click();
  // The test must stop here if the count is wrong, because boxes[0] is read next.
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "System Information Is Unavailable At This Time");
  EXPECT_EQ(window.boxes[0].icon, BoxIcon::None);
  EXPECT_EQ(window.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_EQ(window.boxes[0].caption, "");   // the program's title
  EXPECT_NE(AboutWindow(window), nullptr);  // the about window stays open
}

TEST(AboutTest, ASecondOpeningBringsTheSameWindowForward) {
  TestWindow window(Edition::General);
  window.show();
  ShowAboutWindow(window, window, window.edition());
  QDialog* first = AboutWindow(window);
  ShowAboutWindow(window, window, window.edition());
  EXPECT_EQ(AboutWindow(window), first);
  // The equal pointer alone would not rule out a second window, as AboutWindow stops at the first
  // visible one; hence the count.
  int visible = 0;
  for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("frmAbout")))
    visible += dialog->isVisible() ? 1 : 0;
  EXPECT_EQ(visible, 1);
}

TEST(AboutTest, ReopensAfterOk) {
  TestWindow window(Edition::Vanta);
  window.show();
  ShowAboutWindow(window, window, window.edition());
  // The window is looked up anew for each use, since a pointer taken before OK need not be valid
  // after it.
  AboutWindow(window)->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
  ShowAboutWindow(window, window, window.edition());
  ASSERT_NE(AboutWindow(window), nullptr);
  EXPECT_EQ(Text(AboutWindow(window), "lblVersion"), "Version 1.0.0");
}

// Stands in for the desktop's viewer: keeps the addresses it was asked to open.
class ViewerStandIn : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  // setUrlHandler gets this method by its name, "open", and it is invoked through Qt's
  // meta-object. It must therefore stay a slot that takes a single QUrl, and the class needs
  // Q_OBJECT and the moc file included at the end.
  void open(const QUrl& url) { opened.push_back(url); }
};

// Runs the help entry in `folder` as the working folder; returns the files
// the viewer was asked to open.
std::vector<QString> OpenHelpIn(const QString& folder) {
  ViewerStandIn viewer;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
  const QString before = QDir::currentPath();
  QDir::setCurrent(folder);
  TestWindow window(Edition::General);
  OpenHelpText();
  QDir::setCurrent(before);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_TRUE(window.boxes.empty());
  std::vector<QString> files;
  // toLocalFile gives an empty string for an address that is not a local file, so each is checked
  // first to make the cause plain.
  for (const QUrl& url : viewer.opened) {
    EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    files.push_back(url.toLocalFile());
  }
  return files;
}

TEST(HelpTest, OpensErmoluxTxtOfTheWorkingFolderInTheViewer) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile own(folder.filePath(QStringLiteral("ermolux.txt")));
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.write("the shop's own help\n");
  own.close();
  // The working folder has its own ermolux.txt, so that one wins over the installed file, and it
  // is opened by its absolute path.
  EXPECT_EQ(OpenHelpIn(folder.path()),
            std::vector<QString>{QDir(folder.path()).absoluteFilePath(QStringLiteral("ermolux.txt"))});
}

// The build tree holds the help text where the package installs it, beside
// the programs' folder: a working folder without one opens that.
TEST(HelpTest, WithoutOneInTheWorkingFolderOpensTheInstalledHelpText) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::filesystem::path installed = InstalledFile("ermolux.txt", ProgramFolder());
  // Fails here with the path if the installed text is not in place, instead of as a puzzling
  // mismatch below.
  ASSERT_TRUE(std::filesystem::is_regular_file(installed)) << installed;
  EXPECT_EQ(OpenHelpIn(folder.path()), std::vector<QString>{QString::fromStdString(installed.string())});
}

}  // namespace
}  // namespace ermolux

#include "about_test.moc"
