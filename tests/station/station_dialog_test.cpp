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
