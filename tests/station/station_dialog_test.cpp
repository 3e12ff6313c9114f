// The parameters dialog as the station opens it: the menu entry, `Timer2`
// off while it is open and on again when it closes, its save as a handler,
// and the start-up's recovery path into it; the about, help and programming
// entries. The dialog itself is a double that keeps the hooks it was given.
#include <gtest/gtest.h>

#include <fstream>

#include "common/state_texts.h"
#include "scripted_station.h"

namespace ermolux::testing {
namespace {

using namespace std::chrono_literals;

class DialogFixture : public ScriptedStation {
 protected:
  void SetUp() override {
    ScriptedStation::SetUp();
    // Loading the dialog stops the search, as the dialog does.
    window_.on_parameters = [](const ParametersDialogHooks& hooks) { hooks.timer2_off(); };
  }
  // The hooks of the last opening.
  const ParametersDialogHooks& Dialog() { return window_.parameters.back(); }
};

TEST_F(DialogFixture, ParamEntryOpensTheDialogWithTimer2OffUntilItCloses) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  ASSERT_TRUE(s.timer2().IsActive());
  s.OpenParameters();
  ASSERT_EQ(window_.parameters.size(), 1u);
  EXPECT_EQ(Dialog().view, &view_);
  EXPECT_EQ(Dialog().param_file, "param.ini");
  EXPECT_EQ(Dialog().vat_file, "vats.dat");
  EXPECT_FALSE(s.timer2().IsActive());
  Dialog().timer2_on();  // the dialog closes
  EXPECT_TRUE(s.timer2().IsActive());
  EXPECT_FALSE(s.ended());
}

TEST_F(DialogFixture, DialogSaveRunsAsAHandlerSoNoTickStartsInsideIt) {
  WriteParamIni();
  StationOptions options = Options();
  Station* station = nullptr;
  std::vector<bool> handler_running_at_end;
  options.end_program = [&](int status) {
    end_statuses_.push_back(status);
    handler_running_at_end.push_back(station->state().handler_running);
  };
  Station& s = Make(options);
  station = &s;
  s.StartUp();
  s.OpenParameters();
  ASSERT_EQ(window_.parameters.size(), 1u);
  EXPECT_FALSE(s.state().handler_running) << "the dialog stays open after its opening's handler";
  const ParametersDialogHooks hooks = Dialog();
  // "Kαταχωρηση": the save runs as a handler, then closes the main window.
  hooks.as_handler([&] {
    ClearCommands();
    s.SearchTick();  // a tick inside the save does nothing
    hooks.timer2_on();
    hooks.end_program();
  });
  ASSERT_EQ(end_statuses_, std::vector<int>{kExitNormal});
  EXPECT_EQ(handler_running_at_end, std::vector<bool>{true})
      << "the save and its message boxes run inside the handler guard";
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(s.timer2().IsActive()) << "the ended program searches no more";
}

TEST_F(DialogFixture, UnreadableSettingsInTheDialogEndTheProgramWithTheFailure) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  s.OpenParameters();
  Dialog().fatal(Failure(53, "File not found"));
  ASSERT_TRUE(s.ended());
  EXPECT_EQ(end_statuses_, std::vector<int>{kExitFailure});
  EXPECT_EQ(BoxLines(), "Ermolux: Λάθος : 53 / File not found\n");
}

TEST_F(DialogFixture, DialogClosedAfterTheRegisterWasFoundSearchesAgain) {
  WriteParamIni({"[AutoStar]=yes"});
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();  // attempt 1: ready, and printing at once
  ASSERT_EQ(view_.Status(), texts::kStatusWaiting);
  s.StopPrinting();
  s.OpenParameters();
  Dialog().timer2_on();
  ASSERT_TRUE(s.timer2().IsActive());
  ClearCommands();
  s.SearchTick();  // attempt 2
  EXPECT_EQ(s.state().Timer2Tag, "2");
  EXPECT_EQ(Sent(), std::vector<std::string>{"KXCL"});
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting) << "AutoStar starts printing again";
  EXPECT_TRUE(s.timer1().IsActive());
}

TEST_F(DialogFixture, StartUpFailureAfterTheSettingsOpensTheDialogAndHidesTheWindow) {
  WriteParamIni();
  StationOptions options = Options();
  options.search_period = 700ms;
  options.fault_probe = [](const std::string& step) {
    if (step == kStartUpStep) throw Failure(57, "Device I/O error");
  };
  Station& s = Make(std::move(options));
  s.timer1().Start();
  s.StartUp();
  ASSERT_FALSE(s.ended());
  EXPECT_FALSE(view_.visible);
  EXPECT_FALSE(s.timer1().IsActive());
  ASSERT_EQ(window_.parameters.size(), 1u);
  EXPECT_FALSE(s.timer2().IsActive());
  EXPECT_EQ(s.timer2().Interval(), 700ms) << "the search after the dialog has its period";

  Dialog().timer2_on();
  EXPECT_TRUE(s.timer2().IsActive());
  // The search shows the main window again.
  s.SearchTick();
  EXPECT_TRUE(view_.visible);
  EXPECT_EQ(view_.Status(), texts::kStatusReady);
}

TEST_F(DialogFixture, TheEndOfTheMainWindowLeavesTheSearchOffWhenTheDialogCloses) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  s.OpenParameters();
  s.MainWindowEnds();
  EXPECT_TRUE(s.ended());
  EXPECT_EQ(window_.closed_all, 1);
  Dialog().timer2_on();  // the dialog closes with the other windows
  EXPECT_FALSE(s.timer2().IsActive()) << "a closing dialog does not restart the search";
}

// A first start whose port is wrong: the dialog opens before anything
// touches the port, and the search follows once it closes.
TEST_F(DialogFixture, SettingsFirstOpensTheDialogBeforeThePortAndSearchesOnceItCloses) {
  WriteParamIni();
  StationOptions options = Options();
  options.settings_first = true;
  Station& s = Make(options);
  s.StartUp();
  ASSERT_EQ(window_.parameters.size(), 1u);
  EXPECT_TRUE(view_.visible);
  EXPECT_FALSE(s.link().PortOpen()) << "the port waits for the operator's settings";
  EXPECT_FALSE(s.timer2().IsActive());
  EXPECT_TRUE(Sent().empty());
  Dialog().timer2_on();  // closed without a save
  EXPECT_TRUE(s.timer2().IsActive());
  EXPECT_EQ(s.timer2().Interval().count(), 1000);
  s.SearchTick();
  EXPECT_EQ(Sent(), (Commands{"KXCL"}));
  EXPECT_EQ(view_.Status(), texts::kStatusReady);
}

TEST_F(ScriptedStation, AboutAndHelpEntriesOpenTheirWindowsAsHandlers) {
  WriteParamIni();
  Station& s = Make(Options());
  s.StartUp();
  s.ShowAbout();
  s.OpenHelpText();
  EXPECT_EQ(window_.abouts, 1);
  EXPECT_EQ(window_.help_texts, 1);
  EXPECT_FALSE(s.state().handler_running);
  s.MainWindowEnds();
  s.ShowAbout();
  EXPECT_EQ(window_.abouts, 1) << "nothing opens after the end";
}

TEST_F(ScriptedStation, BasicProgrammingEntryCopiesStdPrgAndStartsPrinting) {
  WriteParamIni();
  std::ofstream("STD.PRG", std::ios::binary) << " PRG KY1X\r\n";
  Station& s = Make(Options());
  s.StartUp();
  s.SearchTick();
  ASSERT_EQ(view_.Status(), texts::kStatusReady);
  s.BasicProgramming();
  EXPECT_TRUE(std::filesystem::exists("print.1"));
  EXPECT_TRUE(s.timer1().IsActive());
  EXPECT_EQ(view_.Status(), std::string(texts::kStatusWaiting) + "\r\n" + texts::kStatusProgramming);
  ClearCommands();
  s.PollingTick();
  EXPECT_EQ(Sent(), std::vector<std::string>{"KY1X"});
  EXPECT_FALSE(std::filesystem::exists("print.1"));
}

}  // namespace
}  // namespace ermolux::testing
