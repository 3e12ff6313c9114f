// The bridge for the callers of `getdata`: a job file in a scratch folder, a
// real vats.dat, a recording link and a recording view. What the operator
// sees and what the register receives come in the order the plan gives.
#include "receipt/interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "common/failure.h"
#include "common/state_texts.h"
#include "receipt/job_check.h"
#include "support/recording_link.h"
#include "support/recording_view.h"
#include "support/scratch_dir.h"
#include "tests/receipt/translator_fixture.h"

namespace ermolux::testing {
namespace {

using Commands = std::vector<std::string>;

const std::string kGala = "\xC3\xC1\xCB\xC1";  // ΓΑΛΑ

// A link that writes each send into the view's record, so that the order of
// what is shown and what is sent shows.
class SharedLogLink : public RecordingLink {
 public:
  explicit SharedLogLink(RecordingView& view) : view_(view) {}
  void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) override {
    view_.calls.push_back({"send", command, "", BoxIcon::None, BoxButtons::Ok, silent});
    RecordingLink::SendCommand(command, answer, silent);
  }

 private:
  RecordingView& view_;
};

struct BridgeRig {
  explicit BridgeRig(Edition edition = Edition::General, TextPreparer::ConverterFactory factory = {})
      : prep(std::move(factory)),
        interpreter(link, view, prep, edition, answer, footer_flag,
                    [this] {
                      view.calls.push_back({"daily-z", ""});
                      if (on_daily_z) on_daily_z();
                    },
                    folder.File("vats.dat")) {
    WriteVats(kExampleRates);
  }

  void WriteVats(const VatRates& rates, const std::string& name = "vats.dat") const {
    std::string bytes(40, '\0');
    for (std::size_t i = 0; i < rates.size(); ++i) std::memcpy(bytes.data() + 8 * i, &rates[i], 8);
    folder.Write(name, bytes);
  }

  void Run(const std::vector<std::string>& lines, const Parameters& settings = ExampleSettings()) {
    folder.Write("print.1", PrintFile(lines));
    interpreter.getdata(folder.File("print.1"), settings);
  }

  // The calls of one kind, as "kind:text".
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const ViewCall& call : view.calls) {
      std::string shown = call.kind;
      if (call.kind == "max" || call.kind == "value") shown += ":" + std::to_string(call.number);
      if (call.kind == "send") shown += (call.number == -1 ? "(silent):" : ":") + call.text;
      if (call.kind == "box") shown += ":" + call.text;
      calls.push_back(shown);
    }
    return calls;
  }

  ScratchDir folder{"ermolux-bridge"};
  RecordingView view;
  SharedLogLink link{view};
  std::string answer;
  std::int16_t footer_flag = -1;
  std::function<void()> on_daily_z;
  TextPreparer prep;
  Interpreter interpreter;
};

// Every event where the interpreter made its view call, each command with
// its `Silent` flag, the daily Z report run in its place; no event loop run.
TEST(InterpreterBridge, ShowsAndSendsThePlanInItsOrder) {
  BridgeRig rig;
  rig.Run({SaleLine(kGala, "2.000", "1.20", "13.00"), SaleLine(kGala, "1.000", "1.20", "24"), " MKZ",
           Record("foo", 7, "thanks"), " pay  1"});
  const std::string sale = "KX120R2" + P(Pad(kGala, 24), true);
  EXPECT_EQ(rig.Calls(),
            (Commands{"max:5", "value:1", "status", "title", "repaint", "send:KX2* ", "send:" + sale, "value:2",
                      std::string("box:") + kUnknownVatCategoryWarning, "value:3", "daily-z", "value:4", "value:5",
                      "send(silent):KXT1", "send(silent):KXCL", "send(silent):KXCO ------------------",
                      "send:KXCO " + F("thanks") + "\r\n", "send:KXCO", "send:KXCO", "send:KXCO", "send:KXCO",
                      "send:KXCO"}));
  const std::vector<ViewCall> boxes = rig.view.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  const ViewCall& box = boxes[0];
  EXPECT_EQ(box.caption, "");
  EXPECT_EQ(box.icon, BoxIcon::Exclamation);
  EXPECT_EQ(box.buttons, BoxButtons::Ok);
  EXPECT_EQ(rig.view.calls[2].text, texts::kStatusPrinting);
  EXPECT_EQ(rig.view.calls[3].text, texts::kTitlePrinting);
  EXPECT_EQ(rig.interpreter.LineCount(), 5);
  EXPECT_EQ(rig.footer_flag, 0);
}

TEST(InterpreterBridge, GoesOnAfterRefusedOrUnansweredCommandsAndKeepsTheLatestAnswer) {
  BridgeRig rig;
  rig.link.errors = {22, -4, 0, 16, 0};
  rig.Run({Record("dis", 7, "1.50"), " pay  1"});
  EXPECT_EQ(rig.link.Commands(), (Commands{"KXST", "KXST", "KX- ", "KX150GE", "KXT1", "KXCL"}));
  EXPECT_EQ(rig.answer, "\x04");
  rig.link.error_for["KXCL"] = 34;
  rig.Run({" pay  1"});
  EXPECT_EQ(rig.answer, "DE34");
}

// A refused job shows and sends nothing: the caller says why.
TEST(InterpreterBridge, ARefusedJobShowsAndSendsNothing) {
  BridgeRig rig;
  EXPECT_THROW(rig.Run({SaleLine(kGala, "1.000", "1.20", "13"), Record("dis", 7, "1a5b")}), JobRefused);
  EXPECT_TRUE(rig.view.calls.empty());

  BridgeRig failing(Edition::General, [] { return std::unique_ptr<CodePageConverter>(); });
  try {
    failing.Run({" pay  1", SaleLine(kGala, "1.000", "1.20", "13")});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), 429);
  }
  EXPECT_TRUE(failing.view.calls.empty());
}

TEST(InterpreterBridge, ADailyZFailureEndsTheJobWithTheCommandsBeforeItSent) {
  BridgeRig rig;
  rig.on_daily_z = [] { throw Failure(75, "report failed"); };
  EXPECT_THROW(rig.Run({" pay  1", " MKZ", " pay  2"}), Failure);
  EXPECT_EQ(rig.link.Commands(), (Commands{"KXT1", "KXCL"}));
}

// vats.dat is read once, when the job starts: an edit during the job is seen
// by the next job.
TEST(InterpreterBridge, TheVatFileIsReadOncePerJob) {
  BridgeRig rig;
  rig.on_daily_z = [&] { rig.WriteVats({24, 13, 6.5, 0, 0}); };
  const std::vector<std::string> job = {SaleLine(kGala, "1.000", "1.20", "23"), " MKZ",
                                        SaleLine(kGala, "1.000", "1.20", "23")};
  rig.Run(job);
  const std::string category1 = "KX120R1" + P(Pad(kGala, 24), true);
  EXPECT_EQ(rig.link.Commands(), (Commands{category1, category1}));
  rig.link.sent.clear();
  rig.Run(job);
  EXPECT_EQ(rig.link.Commands(), Commands{});
  EXPECT_EQ(rig.view.Boxes().size(), 2u);
}

TEST(InterpreterBridge, AMissingVatFileReadsEveryCategoryAsZero) {
  BridgeRig rig;
  std::filesystem::remove(rig.folder.File("vats.dat"));
  rig.Run({SaleLine(kGala, "1.000", "1.20", "0"), SaleLine(kGala, "1.000", "1.20", "23")});
  EXPECT_EQ(rig.link.Commands(), (Commands{"KX120R5" + P(Pad(kGala, 24), true)}));
  EXPECT_EQ(rig.view.Boxes().size(), 1u);
}

// A vats.dat shorter than its 40 bytes is said once per job, however many
// sale lines look up their category.
TEST(InterpreterBridge, AShortVatFileIsLoggedOncePerJob) {
  BridgeRig rig;
  rig.folder.Write("vats.dat", std::string(16, '\0'));
  ::testing::internal::CaptureStderr();
  const std::string sale = SaleLine(kGala, "1.000", "1.50", "0");
  rig.Run({sale, sale, sale});
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string said = "vats.dat holds 16 of its 40 bytes: VAT categories 3 to 5 read as 0";
  ASSERT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << log;
}

TEST(InterpreterBridge, CharactersWindows1253LacksAreLogged) {
  BridgeRig rig;
  rig.folder.Write("print.1", Record("com", 7, "ΓΑΛΑ ж 漢").str() + "\n");
  ::testing::internal::CaptureStderr();
  rig.interpreter.getdata(rig.folder.File("print.1"), ExampleSettings());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(": 2 characters that Windows-1253 lacks were read as \"?\""), std::string::npos) << log;
}

TEST(InterpreterBridge, AMissingFileFailsBeforeAnythingIsShown) {
  BridgeRig rig;
  try {
    rig.interpreter.getdata(rig.folder.File("absent.1"), ExampleSettings());
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), failure_number::kFileNotFound);
    EXPECT_NE(failure.description().find("absent.1"), std::string::npos);
  }
  EXPECT_TRUE(rig.view.calls.empty());
}

// Only an ordinary file is read, and opening any other never blocks: a FIFO
// without a writer, a device that never ends, a folder.
TEST(ReadPrintFile, AnythingButAnOrdinaryFileIsRefusedAtOnce) {
  ScratchDir folder("ermolux-bridge");
  std::filesystem::create_directory(folder.File("dir"));
  ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
  for (const std::string& path : {folder.File("dir"), folder.File("fifo"), std::string("/dev/zero")}) {
    try {
      ReadPrintFile(path);
      ADD_FAILURE() << path << " was read";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), 75) << path;
      EXPECT_NE(failure.description().find("not an ordinary file"), std::string::npos) << failure.description();
    }
  }
}

TEST(ReadPrintFile, ReadsTheWholeFile) {
  ScratchDir folder("ermolux-bridge");
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
  folder.Write("print.1", bytes);
  EXPECT_EQ(ReadPrintFile(folder.File("print.1")), bytes);
}

}  // namespace
}  // namespace ermolux::testing
