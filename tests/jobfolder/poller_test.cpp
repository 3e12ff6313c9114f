// The polling loop against a scripted in-memory register and a clock that
// moves only when the loop waits, with recording doubles of the window, the
// event loop and the folder watch (no Qt), the real serial link and
// interpreter, and real files in a temporary working folder: the job naming
// rules, the modes, the working files, the counter, deletion and its
// question, failed jobs, the converter, files still being written and the
// fast pickup.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/state_texts.h"
#include "link/serial_link.h"
#include "receipt/translator.h"
#include "station/job_presenter.h"
#include "receipt/text_prep.h"
#include "jobfolder/job_poller.h"
#include "ledger/job_runner.h"
#include "ledger/ledger.h"
#include "station/presented_link.h"
#include "station/station_state.h"
#include "support/station_doubles.h"
#include "support/file_size_limit.h"
#include "support/ledger_records.h"
#include "support/scripted_port.h"

namespace ermolux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

// The keys of param.ini that the loop reads; a key left empty is not written.
struct Settings {
  std::optional<std::string> port = "com1";
  std::optional<std::string> baud = "9600";
  std::optional<std::string> file = "print";
  std::optional<std::string> multi = "true";
  std::optional<std::string> defacto = "no";
  std::optional<std::string> location = "jobs/";
  std::optional<std::string> convert2;
};

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteSettings(const Settings& s) {
  std::string ini = "# Set up for ermolux program\r\n";
  auto line = [&](const std::optional<std::string>& value, const std::string& key) {
    if (value) ini += key + *value + "\r\n";
  };
  line(s.port, "[port] ");
  line(s.baud, "[baud] ");
  line(s.file, "[file] ");
  line(s.multi, "[multi type] ");
  line(std::string("true"), "[comments] ");
  line(s.convert2, "[convert2]=");
  line(s.defacto, "[Defacto_]=");
  line(s.location, "[location] ");
  Write("param.ini", ini);
}

// One job whose payment keys show which file was printed: " pay  K" sends
// "KXT" K and "KXCL".
std::string Job(std::initializer_list<char> keys) {
  std::string job;
  for (char key : keys) job += std::string(" pay  ") + key + "\r\n";
  return job;
}

Commands Sent(std::initializer_list<char> keys) {
  Commands sent;
  for (char key : keys) {
    sent.push_back(std::string("KXT") + key);
    sent.push_back("KXCL");
  }
  return sent;
}

class PollerTest : public ::testing::Test {
 protected:
  PollerTest() {
    char pattern[] = "/tmp/ermolux-poller-XXXXXX";
    work_ = ::mkdtemp(pattern);
    previous_ = fs::current_path();
    fs::current_path(work_);
    fs::create_directory("jobs");
    state_.Port = "com1";
    state_.Baud = "9600";
  }

  ~PollerTest() override {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  JobPoller& Poller() {
    if (!poller_) {
      StationHooks hooks;
      hooks.start_printing = [this] { ++starts_; };
      hooks.stop_printing = [this] {
        ++stops_;
        timer1_->Stop();
        view_.SetStatus(texts::kStatusStopped);
        view_.SetTitle(texts::kTitleStopped);
      };
      hooks.end_program = [this] { ++ends_; };
      PollerPorts ports;
      ports.view = &view_;
      ports.window = &window_;
      ports.loop = &loop_;
      ports.folder_watch = &watch_;
      ports.programs = &programs_;
      ports.timer1 = timer1_.get();
      poller_ = std::make_unique<JobPoller>(
          state_, ports, link_, presenter_,
          [this](const JobSettings& settings) -> JobTranslation {
            return [this, settings](std::string_view bytes) {
              VatRates rates{};
              ReadVatRates(rates, "vats.dat");
              return Translate(bytes, settings, rates, Edition::General, prep_);
            };
          },
          hooks, options_, [this]() -> JobRunner& { return Runner(); });
    }
    return *poller_;
  }

  // One tick as the station runs it: inside the re-entry guard.
  void Tick() {
    HandlerScope scope(state_);
    ASSERT_TRUE(scope.entered());
    Poller().Tick();
  }

  // Single-job mode sends on the port that start-up and the search opened.
  void OpenPortAsStartUpDoes() { ASSERT_EQ(link_.OpenPort("com1", "9600").result, 0); }

  // The timer's handler as the station connects it.
  void ConnectTimer(std::chrono::milliseconds period) {
    timer_connected_ = true;
    timer1_->SetInterval(period);
    timer1_->Start();
  }

  // The register's commands, without their carriage returns.
  Commands Received() const { return port_->Commands(); }

  // The counter box as the window shows it.
  std::string Counter() const { return window_.counter; }

  testing::FakeClock clock_;
  std::function<void()> after_command_;
  testing::ScriptedPort* port_ = nullptr;  // owned by the link
  std::string work_;
  fs::path previous_;
  testing::BoxView view_;
  testing::RecordingWindow window_;
  StationState state_;
  testing::TestLoop loop_;
  testing::SpawningStarter programs_;
  testing::ManualFolderWatch watch_;
  bool timer_connected_ = false;
  // `Timer1`, its handler as the station connects it once the test does.
  std::unique_ptr<Timer> timer1_ = loop_.MakeTimer(3000ms, [this] {
    if (!timer_connected_) return;
    HandlerScope scope(state_);
    if (scope.entered()) Poller().Tick();
  });
  // The register answers every command with the end byte.
  LinkParts RegisterParts() {
    auto port = std::make_unique<testing::ScriptedPort>(clock_);
    port->AnswerOtherwise(testing::Immediate("\x04"));
    port_ = port.get();
    LinkParts parts;
    parts.port = std::move(port);
    parts.clock = &clock_;
    // The link's pause after every command: what happens meanwhile.
    parts.pause = [this] {
      if (after_command_) after_command_();
      return std::optional<std::int32_t>();
    };
    return parts;
  }
  SerialLink link_{LinkTimings{}, RegisterParts()};
  // What the operator sees of each exchange, as the station shows it.
  PresentedLink presented_{link_, view_};
  TextPreparer prep_;
  std::function<void()> daily_z_ = [] {};
  JobPresenter presenter_{view_, state_.LastAnswer, {[this] { daily_z_(); }, {}, {}}};
  // The job ledger in the working folder, opened at the first job as the
  // station opens it.
  std::unique_ptr<Ledger> ledger_;
  std::unique_ptr<JobRunner> runner_;
  JobRunner& Runner() {
    if (!runner_) {
      ledger_ = std::make_unique<Ledger>(Ledger::kFileName);
      runner_ = std::make_unique<JobRunner>(*ledger_, link_, ".");
    }
    return *runner_;
  }
  PollerOptions options_{PollerTimings{DeleteTimings{200ms, 5ms}, 300ms, 5ms, 50ms}, "param.ini",
                         RemoveFile};
  std::unique_ptr<JobPoller> poller_;
  int starts_ = 0;
  int stops_ = 0;
  int ends_ = 0;
};

TEST_F(PollerTest, NumberedJobsAreTakenOnePerTickInNumberOrder) {
  WriteSettings({});
  Write("jobs/print.2", Job({'2'}));
  Write("jobs/print.1", Job({'1'}));
  Tick();
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_FALSE(fs::exists("jobs/print.1"));
  EXPECT_TRUE(fs::exists("jobs/print.2"));
  EXPECT_EQ(Counter(), "1");
  Tick();
  EXPECT_EQ(Received(), Sent({'1', '2'}));
  EXPECT_FALSE(fs::exists("jobs/print.2"));
  EXPECT_EQ(Counter(), "2");
  Tick();  // nothing left
  EXPECT_EQ(Received(), Sent({'1', '2'}));
  EXPECT_EQ(Counter(), "2");
  EXPECT_FALSE(link_.PortOpen());
  EXPECT_EQ(ends_, 0);
}

TEST_F(PollerTest, TenIsExaminedLastAndElevenNever) {
  WriteSettings({});
  Write("jobs/print.11", Job({'9'}));
  Write("jobs/print.10", Job({'0'}));
  Write("jobs/print.3", Job({'3'}));
  Tick();
  Tick();
  Tick();
  EXPECT_EQ(Received(), Sent({'3', '0'}));
  EXPECT_TRUE(fs::exists("jobs/print.11"));
}

TEST_F(PollerTest, AnEmptyNumberedFileIsLeftAndTheNextTaken) {
  WriteSettings({});
  Write("jobs/print.1", "");
  Write("jobs/print.2", Job({'2'}));
  Tick();
  EXPECT_EQ(Received(), Sent({'2'}));
  EXPECT_TRUE(fs::exists("jobs/print.1"));
  EXPECT_FALSE(fs::exists("jobs/print.2"));
}

TEST_F(PollerTest, OnlyThePatternsFirstMatchIsExamined) {
  Settings settings;
  settings.file = "*.prn";
  WriteSettings(settings);
  Write("jobs/a.prn", "");
  Write("jobs/b.prn", Job({'2'}));
  Write("jobs/c.prn", Job({'3'}));
  Tick();
  Tick();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(fs::exists("jobs/b.prn"));
  EXPECT_EQ(Counter(), "0");
  // Once the empty first match is gone, the next one is taken.
  fs::remove("jobs/a.prn");
  Tick();
  EXPECT_EQ(Received(), Sent({'2'}));
  EXPECT_FALSE(fs::exists("jobs/b.prn"));
  EXPECT_TRUE(fs::exists("jobs/c.prn"));
}

TEST_F(PollerTest, APatternWithoutMatchFallsBackToNumberedNames) {
  Settings settings;
  settings.file = "*.prn";
  WriteSettings(settings);
  Write("jobs/*.prn.1", Job({'1'}));
  Tick();
  EXPECT_EQ(Received(), Sent({'1'}));
}

struct DefactoCase {
  const char* name;
  std::optional<std::string> defacto;
};

class PollerDefactoTest : public PollerTest, public ::testing::WithParamInterface<DefactoCase> {};

TEST_P(PollerDefactoTest, OnlyNonamePrnIsLookedFor) {
  Settings settings;
  settings.defacto = GetParam().defacto;
  WriteSettings(settings);
  Write("jobs/print.1", Job({'1'}));
  Tick();
  EXPECT_TRUE(Received().empty());
  Write("jobs/noname.prn", Job({'7'}));
  Tick();
  EXPECT_EQ(Received(), Sent({'7'}));
  EXPECT_FALSE(fs::exists("jobs/noname.prn"));
  EXPECT_TRUE(fs::exists("jobs/print.1"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PollerDefactoTest,
                         ::testing::Values(DefactoCase{"on", "ye"},
                                           DefactoCase{"key_missing", std::nullopt},
                                           DefactoCase{"other_text", "xx"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct IdleCase {
  const char* name;
  std::optional<std::string> multi;
};

class PollerIdleTest : public PollerTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(PollerIdleTest, EveryTickOnlyLoadsTheSettingsAndClosesThePort) {
  Settings settings;
  settings.multi = GetParam().multi;
  WriteSettings(settings);
  Write("jobs/print.1", Job({'1'}));
  ASSERT_EQ(link_.OpenPort("com1", "9600").result, 0);
  Tick();
  Tick();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(fs::exists("jobs/print.1"));
  EXPECT_FALSE(fs::exists("receipt.txt"));
  EXPECT_FALSE(link_.PortOpen());
  EXPECT_EQ(Counter(), "0");
  EXPECT_EQ(ends_, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PollerIdleTest,
                         ::testing::Values(IdleCase{"key_missing", std::nullopt}, IdleCase{"empty", ""},
                                           IdleCase{"other_value", "yes"},
                                           IdleCase{"upper_case", "TRUE"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PollerTest, WorkingFilesAndCounterAfterAJob) {
  WriteSettings({});
  Write("journal.txt", "earlier\r\n");
  Write("receipt.txt", "old receipt");
  Write("end.txt", "x");
  state_.counter = "41";
  Write("jobs/print.1", Job({'1'}));
  Tick();
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_EQ(Counter(), "42");
  EXPECT_TRUE(fs::exists("receipt.txt"));
  EXPECT_EQ(Read("receipt.txt"), "");
  EXPECT_EQ(Read("journal.txt"), "earlier\r\n");
  EXPECT_FALSE(fs::exists("end.txt"));
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
  EXPECT_EQ(view_.title, texts::kTitleWaiting);
  EXPECT_FALSE(link_.PortOpen());
  EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(PollerTest, AMissingJournalIsCreated) {
  WriteSettings({});
  Write("jobs/print.1", Job({'1'}));
  Tick();
  EXPECT_TRUE(fs::exists("journal.txt"));
  EXPECT_EQ(Read("journal.txt"), "");
}

TEST_F(PollerTest, SettingsAreReloadedAtEveryTick) {
  WriteSettings({});
  Write("jobs/print.1", Job({'1'}));
  Write("jobs/other.1", Job({'2'}));
  Tick();
  Settings changed;
  changed.file = "other";
  changed.port = std::nullopt;  // Port keeps its previous value
  WriteSettings(changed);
  state_.Port = "com1";
  Tick();
  EXPECT_EQ(Received(), Sent({'1', '2'}));
  EXPECT_EQ(state_.Port, "com1");
}

TEST_F(PollerTest, PortAndBaudGoIntoTheWindowsMembers) {
  Settings settings;
  settings.baud = "4800";
  WriteSettings(settings);
  state_.Port = "com9";
  Tick();
  EXPECT_EQ(state_.Port, "com1");
  EXPECT_EQ(state_.Baud, "4800");
}

TEST_F(PollerTest, APrgJobIsDeletedInPrintManagerMode) {
  Settings settings;
  settings.file = "*.PRG";
  WriteSettings(settings);
  Write("jobs/1.PRG", " PRG KY123\r\n");
  Tick();
  EXPECT_EQ(Received(), Commands{"KY123"});
  EXPECT_FALSE(fs::exists("jobs/1.PRG"));
  EXPECT_EQ(Counter(), "1");
}

struct SingleJobCase {
  const char* name;
  const char* file;
  bool left_in_place;
};

class PollerSingleJobTest : public PollerTest, public ::testing::WithParamInterface<SingleJobCase> {};

TEST_P(PollerSingleJobTest, PrintsCountsAndEndsTheProgram) {
  Settings settings;
  settings.multi = "fals";
  settings.file = GetParam().file;
  WriteSettings(settings);
  const std::string job = std::string("jobs/") + GetParam().file;
  Write(job, Job({'1'}));
  Write("journal.txt", "before");
  OpenPortAsStartUpDoes();
  Tick();
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_EQ(Counter(), "1");
  EXPECT_EQ(fs::exists(job), GetParam().left_in_place);
  EXPECT_EQ(ends_, 1);
  EXPECT_FALSE(link_.PortOpen());
  EXPECT_EQ(Read("journal.txt"), "before");
  EXPECT_EQ(Read("receipt.txt"), "");
  EXPECT_TRUE(view_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PollerSingleJobTest,
                         ::testing::Values(SingleJobCase{"receipt", "r1.txt", false},
                                           SingleJobCase{"prg_upper", "STD.PRG", true},
                                           SingleJobCase{"prg_lower", "std.prg", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The failure leaves the tick; the station ends the program with it.
int FailureNumberOfTick(const std::function<void()>& tick) {
  try {
    tick();
  } catch (const Failure& failure) {
    return failure.number();
  }
  return 0;
}

TEST_F(PollerTest, ASingleJobFailureLeavesTheTickWithItsNumber) {
  Settings settings;
  settings.multi = "fals";
  settings.file = "r1.txt";
  WriteSettings(settings);
  OpenPortAsStartUpDoes();
  EXPECT_EQ(FailureNumberOfTick([this] { Poller().Tick(); }), failure_number::kFileNotFound);
  EXPECT_EQ(ends_, 0);
  EXPECT_EQ(Counter(), "0");
  EXPECT_FALSE(link_.PortOpen());
}

TEST_F(PollerTest, UnreadableSettingsLeaveTheTickWithTheirNumber) {
  Write("jobs/print.1", Job({'1'}));
  EXPECT_EQ(FailureNumberOfTick([this] { Poller().Tick(); }), failure_number::kFileNotFound);
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(fs::exists("jobs/print.1"));
}

TEST_F(PollerTest, CommandLineSettingsReplaceParamIni) {
  Parameters settings;
  settings.Port = "com1";
  settings.Baud = "9600";
  settings.file = "jobs/cmd.txt";
  settings.multi = "true";  // a command line always means single-job mode
  Write(settings.file, Job({'7'}));
  Poller().SetCommandLineSettings(settings);
  OpenPortAsStartUpDoes();
  Tick();
  EXPECT_EQ(Received(), Sent({'7'}));
  EXPECT_FALSE(fs::exists(settings.file));
  EXPECT_EQ(ends_, 1);
  EXPECT_FALSE(fs::exists("param.ini"));
}

TEST_F(PollerTest, AFileThatCannotBeDeletedBringsTheQuestionAndCancelStopsPrinting) {
  options_.remover = [](const std::string&) { return false; };
  WriteSettings({});
  Write("jobs/print.1", Job({'1'}));
  view_.answers = {BoxAnswer::Cancel};
  timer1_->SetInterval(60s);
  timer1_->Start();
  Tick();
  EXPECT_EQ(Received(), Sent({'1'}));
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(view_.boxes[0].text,
            "Αδύνατη η διαγραφή του αρχείου [jobs/print.1]\r\rΝα συνεχιστεί η προσπάθεια?");
  EXPECT_EQ(view_.boxes[0].buttons, BoxButtons::OkCancel);
  EXPECT_EQ(view_.boxes[0].icon, BoxIcon::Error);
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(timer1_->IsActive());
  EXPECT_TRUE(fs::exists("jobs/print.1"));
  EXPECT_EQ(Counter(), "1");
  // The stopped state stays on the window.
  EXPECT_EQ(view_.Status(), texts::kStatusStopped);
}

// A real file that not even the superuser can delete: the immutable flag
// (ext4, xfs, btrfs...). Cleared again when the test ends.
class ImmutableFile {
 public:
  explicit ImmutableFile(std::string path) : path_(std::move(path)) { set_ = SetFlag(true); }
  ~ImmutableFile() { Clear(); }
  bool set() const { return set_; }
  void Clear() {
    if (set_) SetFlag(false);
    set_ = false;
  }

 private:
  bool SetFlag(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::string path_;
  bool set_ = false;
};

// A job whose file could not be deleted afterwards is not started: printed
// and left in place, it would be found again and again. The operator is
// told once, however many ticks find it; once the file can go, it prints.
TEST_F(PollerTest, ARealUndeletableFileIsNotStartedUntilItCanGo) {
  WriteSettings({});
  Write("jobs/print.1", Job({'1'}));
  {
    ImmutableFile locked("jobs/print.1");
    if (!locked.set()) GTEST_SKIP() << "the file system or the user cannot make a file immutable";
    Tick();
    Tick();
    EXPECT_TRUE(Received().empty());
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_NE(view_.boxes[0].text.find("δεν θα μπορεί να διαγραφεί"), std::string::npos)
        << view_.boxes[0].text;
    EXPECT_TRUE(fs::exists("jobs/print.1"));
    EXPECT_EQ(Counter(), "0");
  }
  Tick();
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_FALSE(fs::exists("jobs/print.1"));
  EXPECT_EQ(Counter(), "1");
}

TEST_F(PollerTest, OkKeepsTryingUntilTheFileGoes) {
  int attempts = 0;
  options_.remover = [&](const std::string& path) { return ++attempts > 3 && RemoveFile(path); };
  options_.timings.deletion = {1ms, 1ms};
  WriteSettings({});
  Write("jobs/print.1", Job({'1'}));
  Tick();
  EXPECT_FALSE(fs::exists("jobs/print.1"));
  EXPECT_GE(view_.boxes.size(), 1u);
  EXPECT_EQ(stops_, 0);
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
}

// The daily Z report inside a job is one of its commands: refused by the
// register, it is recorded as refused and the job goes on; the job is
// counted, its file deleted, and a copy with a note kept.
TEST_F(PollerTest, AJobWhoseDailyZIsRefusedIsCountedDeletedAndKept) {
  int reports = 0;
  daily_z_ = [&reports] { ++reports; };
  WriteSettings({});
  Poller();
  port_->AnswerTo("KX021T1", testing::Immediate("DE20\x04"));  // "Τέλος Φορολογικής Μνήμης !"
  const std::string job = Job({'1'}) + " MKZ\r\n" + Job({'2'});
  Write("jobs/print.1", job);
  Tick();
  Commands expected = Sent({'1'});
  expected.push_back("KX021T1");
  for (const std::string& command : Sent({'2'})) expected.push_back(command);
  EXPECT_EQ(Received(), expected);
  EXPECT_EQ(reports, 1) << "the report's texts around its command";
  EXPECT_EQ(Counter(), "1");
  EXPECT_FALSE(fs::exists("jobs/print.1"));
  ASSERT_TRUE(fs::is_directory("failed"));
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator("failed"))
    if (entry.path().string().find(".note.txt") == std::string::npos) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].filename().string().find("print.1"), std::string::npos);
  EXPECT_EQ(Read(kept[0]), job);
  EXPECT_NE(Read(kept[0].string() + ".note.txt").find("Τέλος Φορολογικής Μνήμης !"), std::string::npos);
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
  EXPECT_EQ(ends_, 0);
}

TEST_F(PollerTest, AJobPrintedWithoutFailureLeavesNoCopy) {
  WriteSettings({});
  Write("jobs/print.1", Job({'1'}));
  Tick();
  EXPECT_FALSE(fs::exists("failed"));
}

// A converter: a program of its own, started without a shell, given the job
// path as one argument; it rewrites the job and then writes end.txt.
void WriteConverter(const std::string& name, const std::string& body) {
  Write(name, "#!/bin/sh\n" + body);
  fs::permissions(name, fs::perms::owner_all);
}

TEST_F(PollerTest, TheConverterRunsBeforeTheJobIsRead) {
  WriteConverter("conv",
                 "printf '%s' \"$1\" > arg.txt\n"
                 "printf ' pay  9\\r\\n' > \"$1\"\n"
                 "echo done > end.txt\n");
  Settings settings;
  settings.convert2 = "./conv";
  settings.location = "in $(touch pwned);x/";
  WriteSettings(settings);
  fs::create_directory("in $(touch pwned);x");
  Write("in $(touch pwned);x/print.1", Job({'1'}));
  options_.timings.converter_limit = 5s;
  programs_.wait = true;  // the converter has run to its end when its start returns
  Tick();
  EXPECT_EQ(Received(), Sent({'9'}));
  EXPECT_EQ(Read("arg.txt"), "in $(touch pwned);x/print.1");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("in $(touch pwned);x/print.1"));
  EXPECT_EQ(Counter(), "1");
}

TEST_F(PollerTest, TheLoopWaitsForTheConvertersEndFile) {
  Settings settings;
  settings.convert2 = "conv --fast";
  WriteSettings(settings);
  Write("jobs/print.1", Job({'1'}));
  options_.timings.converter_limit = 5s;
  programs_.pretend = true;
  // The converter rewrites the job and writes end.txt 2 s after its start.
  bool converted = false;
  clock_.on_sleep = [&] {
    if (converted || clock_.Elapsed() < 2s) return;
    Write("jobs/print.1", Job({'9'}));
    Write("end.txt", "done\n");
    converted = true;
  };
  Tick();
  ASSERT_EQ(programs_.starts.size(), 1u);
  EXPECT_EQ(programs_.starts[0].program, "conv");
  EXPECT_EQ(programs_.starts[0].arguments, (std::vector<std::string>{"--fast", "jobs/print.1"}));
  EXPECT_TRUE(converted);
  EXPECT_EQ(Received(), Sent({'9'})) << "the job as the converter left it";
  EXPECT_LT(clock_.Elapsed(), options_.timings.converter_limit);
  EXPECT_EQ(Counter(), "1");
  EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(PollerTest, AConverterThatNeverFinishesLeavesTheJobAndStopsPrinting) {
  WriteConverter("conv", "exit 0\n");
  Settings settings;
  settings.convert2 = "./conv";
  WriteSettings(settings);
  Write("jobs/print.1", Job({'1'}));
  timer1_->SetInterval(60s);
  timer1_->Start();
  Tick();
  EXPECT_GE(clock_.Elapsed(), options_.timings.converter_limit);
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(fs::exists("jobs/print.1"));
  EXPECT_EQ(Counter(), "0");
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(timer1_->IsActive());
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_NE(view_.boxes[0].text.find("[jobs/print.1]"), std::string::npos);
  EXPECT_NE(view_.boxes[0].text.find("end.txt"), std::string::npos);
  EXPECT_EQ(view_.Status(), texts::kStatusStopped);
}

TEST_F(PollerTest, NoConverterMeansNoWait) {
  WriteSettings({});
  Write("jobs/print.1", Job({'1'}));
  options_.timings.converter_limit = 10s;
  Tick();
  EXPECT_LT(clock_.Elapsed(), 5s);
  EXPECT_TRUE(programs_.starts.empty());
  EXPECT_EQ(Received(), Sent({'1'}));
}

TEST_F(PollerTest, AJobStillOpenForWritingWaits) {
  WriteSettings({});
  const int writer = ::open("jobs/print.1", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(writer, 0);
  const std::string first = Job({'1'});
  ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  Tick();
  EXPECT_TRUE(Received().empty());
  const std::string second = Job({'2'});
  ASSERT_EQ(::write(writer, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  ::close(writer);
  Tick();
  EXPECT_EQ(Received(), Sent({'1', '2'}));
}

TEST_F(PollerTest, ASingleJobStillBeingWrittenWaitsWithThePortOpen) {
  Settings settings;
  settings.multi = "fals";
  settings.file = "r1.txt";
  WriteSettings(settings);
  OpenPortAsStartUpDoes();
  const int writer = ::open("jobs/r1.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(writer, 0);
  const std::string job = Job({'1', '2'});
  ASSERT_EQ(::write(writer, job.data(), 9), 9);
  Tick();
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(ends_, 0);
  EXPECT_TRUE(link_.PortOpen());
  ASSERT_EQ(::write(writer, job.data() + 9, job.size() - 9), static_cast<ssize_t>(job.size() - 9));
  ::close(writer);
  Tick();
  EXPECT_EQ(Received(), Sent({'1', '2'}));
  EXPECT_EQ(ends_, 1);
  EXPECT_FALSE(fs::exists("jobs/r1.txt"));
}

// ------------------------------------------------------------ fast pickup
// The folder watch is fired by hand; the pseudo-terminal tests run the real
// inotify watch.

TEST_F(PollerTest, FastPickupTakesANewJobWithoutWaitingForTheTimer) {
  WriteSettings({});
  ConnectTimer(60s);  // the timer alone would not tick within the test
  Poller().WatchJobFolder(true);
  ASSERT_TRUE(watch_.Armed());
  Write("jobs/print.1", Job({'1'}));
  watch_.Event();
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_FALSE(fs::exists("jobs/print.1"));
  EXPECT_EQ(Counter(), "1");
  // Off: a new job waits for the timer.
  Poller().WatchJobFolder(false);
  EXPECT_FALSE(watch_.Armed());
  Write("jobs/print.1", Job({'2'}));
  watch_.Event();
  loop_.RunPosted();
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_TRUE(fs::exists("jobs/print.1"));
}

TEST_F(PollerTest, APickupTickThatStopsPrintingEndsTheWatchSafely) {
  options_.remover = [](const std::string&) { return false; };
  WriteSettings({});
  ConnectTimer(60s);
  Poller().WatchJobFolder(true);
  view_.answers = {BoxAnswer::Cancel};
  Write("jobs/print.1", Job({'1'}));
  watch_.Event();
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(timer1_->IsActive());
  EXPECT_FALSE(watch_.Armed()) << "the watch ended with printing";
  // No further pickup: the watch ended with printing.
  timer1_->SetInterval(60s);
  timer1_->Start();
  Write("jobs/print.2", Job({'2'}));
  watch_.Event();
  loop_.RunPosted();
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_EQ(stops_, 1);
}

TEST_F(PollerTest, FastPickupRunsNoTickWhilePrintingIsStopped) {
  WriteSettings({});
  ConnectTimer(60s);
  Poller().WatchJobFolder(true);
  timer1_->Stop();
  Write("jobs/print.1", Job({'1'}));
  watch_.Event();
  loop_.RunPosted();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(fs::exists("jobs/print.1"));
}

// param.ini switched to single-job mode while printing runs: a folder event
// takes no job, so a failing single job is tried once, by the timer's tick,
// whose failure ends the program; it is neither swallowed nor sent twice.
TEST_F(PollerTest, FastPickupLeavesASingleJobToTheTimer) {
  daily_z_ = [] { throw Failure(57, "report failed"); };
  WriteSettings({});
  ConnectTimer(60s);
  Poller().WatchJobFolder(true);
  OpenPortAsStartUpDoes();
  Settings single;
  single.multi = "fals";
  single.file = "r1.txt";
  WriteSettings(single);
  Write("jobs/r1.txt", Job({'1'}) + " MKZ\r\n" + Job({'2'}));
  watch_.Event();
  watch_.Event();
  loop_.RunPosted();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(link_.PortOpen());
  EXPECT_EQ(FailureNumberOfTick([this] { Tick(); }), 57);
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_TRUE(fs::exists("jobs/r1.txt"));
  EXPECT_EQ(ends_, 0);
}

TEST_F(PollerTest, FastPickupRespectsARunningHandler) {
  WriteSettings({});
  ConnectTimer(60s);
  Poller().WatchJobFolder(true);
  {
    HandlerScope other(state_);  // a report or a message box is running
    Write("jobs/print.1", Job({'1'}));
    watch_.Event();
    loop_.RunPosted();
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(loop_.Posted(), 0u) << "the pickup waits for a tick, not for the loop";
  }
  // The timer's next tick takes it.
  Tick();
  EXPECT_EQ(Received(), Sent({'1'}));
}

// A pickup missed while another handler ran follows the next tick at once,
// posted to the event loop.
TEST_F(PollerTest, APickupMissedDuringAHandlerFollowsTheNextTick) {
  WriteSettings({});
  ConnectTimer(60s);
  Poller().WatchJobFolder(true);
  {
    HandlerScope other(state_);
    watch_.Event();  // nothing to take yet, and no tick can run
  }
  Tick();  // finds nothing
  EXPECT_TRUE(Received().empty());
  ASSERT_EQ(loop_.Posted(), 1u);
  Write("jobs/print.1", Job({'1'}));
  loop_.RunPosted();
  EXPECT_EQ(Received(), Sent({'1'}));
  EXPECT_EQ(loop_.Posted(), 0u);
}

// ------------------------------------------- a ledger that cannot be written

// The disk is full when a job is taken (`cut` 0) or fills after its command
// `cut`: nothing more is sent, printing is not stopped, the operator is told
// once (a box in a window, one error line headless), and the next tick that
// can write the ledger goes on by itself: the job prints once, whole.
struct FullLedgerCase {
  const char* name;
  int cut;
  bool headless;
};

class PollerFullLedgerTest : public PollerTest, public ::testing::WithParamInterface<FullLedgerCase> {};

TEST_P(PollerFullLedgerTest, PrintingWaitsAndGoesOnByItselfOnceTheLedgerCanBeWritten) {
  const FullLedgerCase& row = GetParam();
  options_.headless = row.headless;
  WriteSettings({});
  ConnectTimer(3000ms);
  Write("jobs/print.1", Job({'1'}));
  Tick();  // the ledger exists, and holds a job
  ASSERT_EQ(Received(), Sent({'1'}));
  port_->ForgetCommands();

  std::unique_ptr<testing::FileSizeLimit> full;
  auto fill = [&] {
    full = std::make_unique<testing::FileSizeLimit>(testing::FileSizeLimit::SizeOf("ledger.log"));
  };
  int commands = 0;
  if (row.cut == 0) fill();
  after_command_ = [&] {
    if (++commands == row.cut) fill();
  };
  const Commands whole = Sent({'2', '3'});
  const Commands before(whole.begin(), whole.begin() + row.cut);
  Write("jobs/print.2", Job({'2', '3'}));
  ::testing::internal::CaptureStderr();
  Tick();
  Tick();  // still full
  const std::string while_full = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Received(), before) << "nothing past the failure";
  EXPECT_TRUE(fs::exists("jobs/print.2"));
  EXPECT_EQ(view_.Status(), texts::kStatusLedgerBlocked);
  EXPECT_EQ(stops_, 0);
  EXPECT_TRUE(timer1_->IsActive()) << "printing is not stopped for good";
  EXPECT_EQ(view_.boxes.size(), row.headless ? 0u : 1u);
  if (!row.headless) {
    EXPECT_NE(view_.boxes[0].text.find(kLedgerBlockedText), std::string::npos);
  }
  std::size_t told = 0;
  for (std::size_t at = while_full.find("job ledger cannot be written"); at != std::string::npos;
       at = while_full.find("job ledger cannot be written", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << while_full;
  EXPECT_EQ(Counter(), "1");

  full->Lift();
  ::testing::internal::CaptureStderr();
  Tick();
  Tick();
  const std::string after = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Received(), whole) << "every command once";
  EXPECT_FALSE(fs::exists("jobs/print.2"));
  EXPECT_EQ(Counter(), "2");
  EXPECT_EQ(view_.Status(), texts::kStatusWaiting);
  EXPECT_NE(after.find("printing goes on"), std::string::npos) << after;
  EXPECT_EQ(after.find("printing goes on"), after.rfind("printing goes on")) << "said once\n" << after;
  EXPECT_EQ(view_.boxes.size(), row.headless ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PollerFullLedgerTest,
                         ::testing::Values(FullLedgerCase{"BeforeTheJob", 0, true},
                                           FullLedgerCase{"BeforeTheJobInAWindow", 0, false},
                                           FullLedgerCase{"MidJob", 2, true},
                                           FullLedgerCase{"MidJobInAWindow", 2, false},
                                           FullLedgerCase{"AfterTheLastCommand", 4, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A long-running station's ledger is trimmed after a job once it has grown
// beyond its size: the oldest ended jobs shrink to a short record each, the
// job just printed and a job still open stay whole.
TEST_F(PollerTest, TheLedgerIsTrimmedAfterAJobOnceItHasGrownLarge) {
  WriteSettings({});
  const std::string stamp = testing::StampDaysAgo(1);
  JobIdentity id;
  id.size = 10;
  id.mtime_sec = 1765663500;
  id.sha256 = Sha256Hex("KXT1");
  id.path = "old/open";
  const JobIdentity open = id;
  std::string text = testing::StartedRecord(stamp, open, 2, "an-earlier-boot");
  // Ended jobs up to just below the size that is rotated at the ledger's
  // opening; the next job's records take it beyond.
  for (int i = 0; text.size() < Ledger::kRotateAbove - 400; ++i) {
    id.path = "old/print." + std::to_string(i);
    id.inode = 1000 + static_cast<std::uint64_t>(i);
    text += testing::StartedRecord(stamp, id, 2, "an-earlier-boot");
    text += stamp + "\tcompleted\t" + id.Key() + "\toutcome=printed\tack=2\n";
  }
  ASSERT_LE(text.size(), Ledger::kRotateAbove);
  Write("ledger.log", text);
  Write("jobs/print.1", Job({'1'}));
  Tick();
  EXPECT_EQ(Received(), Sent({'1'}));
  const std::string after = Read("ledger.log");
  std::size_t short_bytes = 0;
  for (std::size_t at = after.find("\tended\t"); at != std::string::npos;
       at = after.find("\tended\t", at + 1))
    short_bytes += after.find('\n', at) - after.rfind('\n', at);
  EXPECT_LE(fs::file_size("ledger.log") - short_bytes, Ledger::kRotateTo + 8192);
  EXPECT_NE(after.find("\tpath=jobs/print.1\t"), std::string::npos) << "the job just printed stays";
  EXPECT_NE(after.find("\tstarted\t" + open.Key()), std::string::npos) << "the open job stays";
  EXPECT_EQ(after.find("\tpath=old/print.0\t"), std::string::npos) << "the oldest ended job shrinks";
  id.path = "old/print.0";
  id.inode = 1000;
  EXPECT_NE(after.find("\tended\t" + id.Key() + "\tend=printed\n"), std::string::npos)
      << "to its short record";
}

}  // namespace
}  // namespace ermolux
