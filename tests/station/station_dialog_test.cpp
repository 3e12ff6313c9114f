// The parameters dialog as the station opens it: the menu entry, `Timer2`
// off while it is open and on again when it closes, and the start-up's
// recovery path into it.
#include <QAction>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "common/state_texts.h"
#include "station_fixture.h"

namespace ermolux::testing {
namespace {

TEST_F(StationFixture, ParamEntryOpensTheDialogWithTimer2OffUntilItCloses) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  MainWindow& w = s.window();
  ASSERT_TRUE(w.Timer2->isActive());
  EXPECT_EQ(w.param->shortcut().toString().toStdString(), "Ctrl+P");
  w.param->trigger();
  QWidget* dialog = s.ParametersDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Παράμετροι Ermolux");
  EXPECT_FALSE(w.Timer2->isActive());

  // A second opening only brings the same dialog to the front.
  w.param->trigger();
  EXPECT_EQ(s.ParametersDialog(), dialog);

  dialog->close();
  QApplication::processEvents();
  EXPECT_TRUE(w.Timer2->isActive());
  EXPECT_FALSE(s.ended());
}

TEST_F(StationFixture, DialogSaveRunsAsAHandlerSoNoTickStartsInsideIt) {
  WriteParamIni();
  StationOptions options = Options();
  Station* station = nullptr;
  std::vector<bool> handler_running_at_end;
  options.end_program = [&](int status) {
    end_statuses_.push_back(status);
    handler_running_at_end.push_back(station->window().handler_running);
  };
  Station& s = Make(options);
  station = &s;
  s.StartUp();
  s.window().param->trigger();
  QWidget* dialog = s.ParametersDialog();
  ASSERT_NE(dialog, nullptr);
  auto* save = dialog->findChild<QPushButton*>(QStringLiteral("OK"));
  ASSERT_NE(save, nullptr);
  save->click();  // writes both files, shows its messages and ends the program
  ASSERT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_EQ(handler_running_at_end, std::vector<bool>{true})
      << "the save and its message boxes run inside the handler guard";
}

TEST_F(StationFixture, DialogClosedAfterTheRegisterWasFoundSearchesAgain) {
  WriteParamIni({"[AutoStar]=yes"});
  Station& s = Make(Options());
  s.StartUp();
  MainWindow& w = s.window();
  s.SearchTick();  // attempt 1: ready, and printing at once
  ASSERT_EQ(w.Status(), texts::kStatusWaiting);
  w.Command2->click();
  w.param->trigger();
  ASSERT_NE(s.ParametersDialog(), nullptr);
  s.ParametersDialog()->close();
  QApplication::processEvents();
  ASSERT_TRUE(w.Timer2->isActive());
  register_.ClearCommands();
  s.SearchTick();  // attempt 2
  EXPECT_EQ(w.Timer2Tag, "2");
  EXPECT_EQ(Sent(), std::vector<std::string>{"KXCL"});
  EXPECT_EQ(w.Status(), texts::kStatusWaiting) << "AutoStar starts printing again";
  EXPECT_TRUE(w.Timer1->isActive());
}

TEST_F(StationFixture, StartUpFailureAfterTheSettingsOpensTheDialogAndHidesTheWindow) {
  WriteParamIni();
  StationOptions options = Options();
  options.fault_probe = [](const std::string& step) {
    if (step == kStartUpStep) throw Failure(57, "Device I/O error");
  };
  Station& s = Make(std::move(options));
  MainWindow& w = s.window();
  w.Timer1->start();
  s.StartUp();
  ASSERT_FALSE(s.ended());
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.Timer1->isActive());
  QWidget* dialog = s.ParametersDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(w.Timer2->isActive());

  dialog->close();
  QApplication::processEvents();
  EXPECT_TRUE(w.Timer2->isActive());
  // The search shows the main window again.
  s.SearchTick();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.Status(), texts::kStatusReady);
}

TEST_F(StationFixture, ClosingTheMainWindowClosesTheDialogAndEnds) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  s.window().param->trigger();
  QWidget* dialog = s.ParametersDialog();
  ASSERT_NE(dialog, nullptr);
  s.window().close();
  QApplication::processEvents();
  EXPECT_TRUE(s.ended());
  EXPECT_TRUE(s.ParametersDialog() == nullptr || !s.ParametersDialog()->isVisible());
  EXPECT_FALSE(s.window().Timer2->isActive()) << "a closing dialog does not restart the search";
}

}  // namespace
}  // namespace ermolux::testing

#include <QDialog>
#include <QLabel>

#include <fstream>

namespace ermolux::testing {
namespace {

struct EditionVersion {
  Edition edition;
  const char* version;
};

class AboutEntry : public StationFixture, public ::testing::WithParamInterface<EditionVersion> {};

TEST_P(AboutEntry, OpensTheAboutWindowWithTheEditionsVersion) {
  WriteParamIni();
  Station& s = Make(Options(), GetParam().edition);
  s.StartUp();
  s.window().about->trigger();
  auto* about = s.window().findChild<QDialog*>("frmAbout");
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->windowTitle().toStdString(), "Σχετικα Ermolux");
  auto* version = about->findChild<QLabel*>("lblVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text().toStdString(), GetParam().version);
  // The end of the main window closes it.
  s.window().close();
  EXPECT_FALSE(about->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Editions, AboutEntry,
                         ::testing::Values(EditionVersion{Edition::General, "Version 6.0.0"},
                                           EditionVersion{Edition::Vanta, "Version 1.0.0"},
                                           EditionVersion{Edition::Vanta1, "Version 1.1.0"}),
                         [](const ::testing::TestParamInfo<EditionVersion>& row) {
                           switch (row.param.edition) {
                             case Edition::Vanta:
                               return std::string("ermolux4vanta");
                             case Edition::Vanta1:
                               return std::string("ermolux4vanta1");
                             default:
                               return std::string("ermolux");
                           }
                         });

TEST_F(StationFixture, BasicProgrammingEntryCopiesStdPrgAndStartsPrinting) {
  WriteParamIni();
  std::ofstream("STD.PRG", std::ios::binary) << " PRG KY1X\r\n";
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  ASSERT_EQ(s.window().Status(), texts::kStatusReady);
  s.window().basic_programming->trigger();
  EXPECT_TRUE(std::filesystem::exists("print.1"));
  EXPECT_TRUE(s.window().Timer1->isActive());
  EXPECT_EQ(s.window().Status(), std::string(texts::kStatusWaiting) + "\r\n" +
                                     texts::kStatusProgramming);
  register_.ClearCommands();
  s.PollingTick();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KY1X"});
  EXPECT_FALSE(std::filesystem::exists("print.1"));
}

}  // namespace
}  // namespace ermolux::testing
