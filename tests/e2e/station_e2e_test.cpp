// The built programs, run headless on the register simulator: the command
// line's unattended job with each edition's exact command stream, the
// command line's acceptance rules, a register that refuses a command, a run
// from param.ini ended by SIGTERM, and the demo's receipt through a
// serial-to-Ethernet converter.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "e2e_support.h"
#include "text/code_page.h"
#include "support/test_folder.h"

namespace ermolux::e2e {
namespace {

// Each name serves twice: as the executable under ERMOLUX_BIN_DIR and as the middle part of a
// fixture's expected log, so a new entry needs a "<fixture>.<name>.log" for every .prn fixture.
// The names also end up in test names, where gtest takes letters, digits and underscores.
const char* const kPrograms[] = {"ermolux", "ermolux4vanta", "ermolux4vanta1"};

// Gives a test its own folder with two parts: work/ is the program's working directory and sim/
// belongs to the simulator. Run leaves the program's output in out.txt and err.txt beside them, so
// a test calls Run first and then judges the exit status, Stderr() and the simulator's commands.
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("ermolux_e2e");
    std::filesystem::create_directories(dir_ / "sim");
    std::filesystem::create_directories(dir_ / "work");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path work() const { return dir_ / "work"; }

  void StartSimulator(std::vector<std::string> options = {}) {
    // The new Simulator is constructed before the assignment destroys the previous one, so a test
    // that starts a second one in the same folder stops the first itself.
    sim_ = std::make_unique<Simulator>(dir_ / "sim", std::move(options));
    // A fatal assertion needs a function that returns void, and it leaves only this helper. An
    // empty path counts as a simulator that did not come up, and sim.err is then shown with the
    // failure.
    ASSERT_FALSE(sim_->path().empty()) << ReadFile(dir_ / "sim" / "sim.err");
  }

  // Runs a program headless with `args` in the working directory; returns its
  // exit status (nothing when it did not end within `limit`).
  std::optional<int> Run(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = 30s, std::vector<std::string> env = {}) {
    // The bare program name is resolved against the build's binary folder, so the test runs the
    // built program and not one found through PATH.
    std::vector<std::string> argv = {std::string(ERMOLUX_BIN_DIR) + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("ERMOLUX_HEADLESS=1");
    // The output files have the same names for each run, so a test that runs a program several
    // times reads Stderr() before the next run. The child is a local object and does not outlive
    // this call, even when the limit is reached.
    Child child(argv, work(), env, dir_ / "out.txt", dir_ / "err.txt");
    return child.Wait(limit);
  }

  // The file is read again on each call, so a loop can poll it while the program is still running.
  std::string Stderr() const { return ReadFile(dir_ / "err.txt"); }

  // Five little-endian doubles, the VAT rates of categories 1 to 5.
  void WriteVats(const std::vector<double>& rates) {
    // Copies each double's bytes as the host holds them, which is little-endian only on a
    // little-endian host. The number of rates is not checked: {23, 13, 6.5, 0, 0} gives 40 bytes,
    // and the callers see to it that there are five.
    std::string bytes;
    for (double rate : rates) {
      char raw[sizeof(double)];
      std::memcpy(raw, &rate, sizeof raw);
      bytes.append(raw, sizeof raw);
    }
    WriteFile(work() / "vats.dat", bytes);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Simulator> sim_;
};

// ---------------------------------------------------------------- fixtures

std::filesystem::path Fixtures() { return ERMOLUX_RECEIPT_FIXTURES; }

// Splits each line at its first '=', so "a=b=c" gives key "a" the value "b=c". Lines without '='
// are skipped, and a repeated key keeps its last value. The callers read with operator[], so an
// absent key counts as an empty value.
std::map<std::string, std::string> ReadSettings(const std::string& name) {
  std::map<std::string, std::string> settings;
  for (const std::string& line : Lines(ReadFile(Fixtures() / (name + ".settings")))) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return settings;
}

// The seven option characters that give a fixture's settings.
std::string OptionCharacters(std::map<std::string, std::string> s) {
  // Only the exact text "true" switches an option on; another spelling or an absent key gives '0'.
  auto flag = [](const std::string& value) { return value == "true" ? '1' : '0'; };
  std::string options;
  // The position in the string is the option's meaning, so these appends must keep their order.
  // CODEPR has four outcomes: the value for '0' is spelled "fals", and whatever is not listed,
  // "false" and an absent key included, falls through to '3'. CODEPR "fals" with only descpr and
  // comment true gives "0110000", the string other tests pass literally.
  options += s["CODEPR"] == "true N"   ? '1'
             : s["CODEPR"] == "true A" ? '2'
             : s["CODEPR"] == "fals"   ? '0'
                                       : '3';
  options += flag(s["descpr"]);
  options += flag(s["comment"]);
  // curr hands on its first character as it stands, not a flag.
  options += s["curr"].empty() ? '0' : s["curr"][0];
  options += flag(s["keyboff"]);
  options += flag(s["ddep"]);
  options += flag(s["qua"]);
  return options;
}

// Splits at commas and fills up to five rates with zeros: "23,13,6.5" becomes 23, 13, 6.5, 0, 0,
// and an empty text becomes five zeros. An empty item between two commas makes std::stod throw.
// More than five items are all kept.
std::vector<double> Rates(const std::string& text) {
  std::vector<double> rates;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) rates.push_back(std::stod(item));
  while (rates.size() < 5) rates.push_back(0);
  return rates;
}

// The fixture is a file name without extension, shared by the .prn, the .settings and the logs of
// the programs.
struct FixtureRun {
  std::string fixture;
  std::string program;
};

class Fixture : public ProgramRun, public ::testing::WithParamInterface<FixtureRun> {};

// One test body covers three outcomes, chosen by the fixture's own files: a station_refuses
// setting means the job is refused whole, an empty log means there was nothing to print, and
// otherwise the commands must equal the log. The first two return early, as their exit status is 1
// and not 0.
TEST_P(Fixture, CommandLineJobSendsTheExactCommandStreamAndDeletesTheFile) {
  const FixtureRun& run = GetParam();
  std::map<std::string, std::string> settings = ReadSettings(run.fixture);
  WriteVats(Rates(settings["vats"]));
  std::filesystem::copy_file(Fixtures() / (run.fixture + ".prn"), work() / "job.prn");
  StartSimulator();
  // The whole command line is one argument with six comma-separated fields: port, baud rate, job
  // file, "0", the ecrt setting and the seven option characters.
  std::optional<int> status = Run(run.program, {sim_->path() + ",9600,job.prn,0," + settings["ecrt"] +
                                                "," + OptionCharacters(settings)});
  ASSERT_TRUE(status.has_value()) << "still running";
  sim_->Settle();
  // The search for the register sends KXCL before the job, so it heads the expected list although
  // the fixture logs do not contain it.
  std::vector<std::string> expected = {"KXCL"};
  for (const std::string& line :
       Lines(ReadFile(Fixtures() / (run.fixture + "." + run.program + ".log")))) {
    expected.push_back(line);
  }
  if (!settings["station_refuses"].empty()) {
    // The translation drops a sale line (its VAT rate has no category): the
    // station refuses the whole job rather than print the receipt short.
    EXPECT_EQ(sim_->Commands(), std::vector<std::string>{"KXCL"}) << Stderr();
    EXPECT_EQ(*status, 1) << Stderr();
    // The setting's value is the line number that the Greek message must name, together with
    // column 69.
    EXPECT_NE(Stderr().find("γραμμή " + settings["station_refuses"] + ", στήλη 69"), std::string::npos)
        << Stderr();
    EXPECT_FALSE(std::filesystem::exists(work() / "job.prn"));
    EXPECT_TRUE(std::filesystem::is_directory(work() / "failed"));
    return;
  }
  EXPECT_EQ(sim_->Commands(), expected) << Stderr();
  EXPECT_FALSE(std::filesystem::exists(work() / "job.prn"));
  // Only the search's KXCL is expected, so this program's log for the fixture has no lines. The
  // log is chosen per program, so the same fixture may end here for one edition and print for
  // another.
  if (expected.size() == 1) {
    // Nothing for the register is no receipt: kept in failed/, status 1.
    EXPECT_EQ(*status, 1) << Stderr();
    EXPECT_NE(Stderr().find("nothing to print"), std::string::npos) << Stderr();
    EXPECT_TRUE(std::filesystem::is_directory(work() / "failed"));
    return;
  }
  // A log of 12 lines makes 13 expected entries, and stderr must then speak of 12 commands.
  EXPECT_EQ(*status, 0) << Stderr();
  // The log's line for the job counts what the job sent (the search's KXCL is not the job's).
  EXPECT_NE(Stderr().find(std::to_string(expected.size() - 1) + " commands"), std::string::npos)
      << Stderr();
}

// Runs while gtest registers the tests, before any of them starts, so a missing fixture folder
// throws here and not inside a test. A new .prn file is picked up by itself and adds one run per
// program.
std::vector<FixtureRun> AllFixtureRuns() {
  std::vector<FixtureRun> runs;
  std::vector<std::string> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(Fixtures()))
    if (entry.path().extension() == ".prn") fixtures.push_back(entry.path().stem().string());
  // A directory is iterated in no specified order; sorting keeps the order of the tests the same
  // from machine to machine.
  std::sort(fixtures.begin(), fixtures.end());
  for (const std::string& fixture : fixtures)
    for (const char* program : kPrograms) runs.push_back({fixture, program});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(PrintFiles, Fixture, ::testing::ValuesIn(AllFixtureRuns()),
                         [](const ::testing::TestParamInfo<FixtureRun>& row) {
                           // gtest requires unique names of letters, digits and underscores, so a
                           // fixture's file name must keep to these too. An example is
                           // "pos21_receipt_ermolux".
                           return row.param.fixture + "_" + row.param.program;
                         });

// ---------------------------------------------------------- command line

constexpr const char* kSaleLine =
    " PLU               \xCA\xC1\xD6\xC5                          1.000       2.00   13.00";

// ------------------------------------------------- Linux host applications

// The same receipt as a Windows host writes it and as a Linux host may:
// LF line ends, UTF-8, or both. Each sends the bytes of the fixture's log.
struct EncodingRun {
  // The test reads the variant's name as instructions: "utf8" anywhere converts the text, and
  // "lf_" at the start removes the CRs.
  std::string variant;
  std::string program;
};

// Drops every CR, not just those before a line feed, because a single CR left in the file would
// make it read the Windows way.
std::string WithLfLineEnds(std::string bytes) {
  std::string out;
  for (char ch : bytes)
    if (ch != '\r') out += ch;
  return out;
}

class Encoding : public ProgramRun, public ::testing::WithParamInterface<EncodingRun> {};

TEST_P(Encoding, EveryWayOfWritingTheReceiptSendsTheSameBytes) {
  const std::string fixture = "pos21_receipt";
  std::map<std::string, std::string> settings = ReadSettings(fixture);
  WriteVats(Rates(settings["vats"]));
  const std::string windows = ReadFile(Fixtures() / (fixture + ".prn"));
  const std::string& variant = GetParam().variant;
  std::string bytes = variant.find("utf8") != std::string::npos ? Cp1253ToUtf8(windows) : windows;
  // Only a match at position 0 counts: "crlf_utf8" also contains "lf_", but at index 2, and keeps
  // its CRs.
  if (variant.rfind("lf_", 0) == 0) bytes = WithLfLineEnds(bytes);
  // If a fixture had no CR or no Greek letters, a conversion would change nothing and the run
  // would merely repeat the Windows case; this makes such a fixture fail.
  if (variant != "crlf_cp1253") {
    ASSERT_NE(bytes, windows) << "the variant is written differently";
  }
  WriteFile(work() / "job.prn", bytes);
  StartSimulator();
  std::optional<int> status =
      Run(GetParam().program,
          {sim_->path() + ",9600,job.prn,0," + settings["ecrt"] + "," + OptionCharacters(settings)});
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 0) << Stderr();
  sim_->Settle();
  // The expectation does not depend on the variant: all four are held to the log of the program
  // under test.
  std::vector<std::string> expected = {"KXCL"};
  for (const std::string& line :
       Lines(ReadFile(Fixtures() / (fixture + "." + GetParam().program + ".log"))))
    expected.push_back(line);
  EXPECT_EQ(sim_->Commands(), expected) << Stderr();
}

std::vector<EncodingRun> AllEncodingRuns() {
  std::vector<EncodingRun> runs;
  for (const char* variant : {"crlf_cp1253", "lf_cp1253", "crlf_utf8", "lf_utf8"})
    for (const char* program : kPrograms) runs.push_back({variant, program});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Receipt, Encoding, ::testing::ValuesIn(AllEncodingRuns()),
                         [](const ::testing::TestParamInfo<EncodingRun>& row) {
                           return row.param.variant + "_" + row.param.program;
                         });

// One CR anywhere keeps the Windows reading: a line feed alone stays inside
// its line, so the second sale (behind a bare LF) is part of the first line
// and is never sent.
TEST_F(ProgramRun, MixedLineEndsKeepTheWindowsReading) {
  WriteVats({23, 13, 6.5, 0, 0});
  const std::string second =
      " PLU               \xC3\xC1\xCB\xC1                          1.000       3.00   13.00";
  WriteFile(work() / "job.prn", std::string(kSaleLine) + "\n" + second + "\r\n to    1       2.00\r\n");
  StartSimulator();
  std::optional<int> status = Run("ermolux", {sim_->path() + ",9600,job.prn,0,vorav,0110000"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << Stderr();
  sim_->Settle();
  const std::vector<std::string> commands = sim_->Commands();
  // The three are the search's KXCL, one sale and the payment. If the bare LF ended a line, the
  // second sale would add a fourth.
  ASSERT_EQ(commands.size(), 3u) << Stderr();
  // rfind with position 0 tests for a prefix. The price 2.00 goes out as 200, and the rest of the
  // sale command is left open.
  EXPECT_EQ(commands[1].rfind("KX200R2", 0), 0u) << commands[1];
  EXPECT_EQ(commands[2], "KX200T1");
}

TEST_F(ProgramRun, PrgJobFromTheCommandLineIsDeletedToo) {
  WriteVats({23, 13, 6.5, 0, 0});
  WriteFile(work() / "STD.PRG", " PRG KY1X\r\n prg 5.00P1\r\n");
  StartSimulator();
  std::optional<int> status = Run("ermolux", {sim_->path() + ",9600,STD.PRG,0,vorav,0110000"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << Stderr();
  sim_->Settle();
  std::vector<std::string> commands = sim_->Commands();
  // Only the first three commands are pinned down; more may follow. The text after "PRG" arrives
  // unchanged, while "prg 5.00P1" arrives as KP5.00P1.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "KXCL");
  EXPECT_EQ(commands[1], "KY1X");
  EXPECT_EQ(commands[2], "KP5.00P1");
  EXPECT_FALSE(std::filesystem::exists(work() / "STD.PRG"));
}

TEST_F(ProgramRun, CommasAndSpacesGiveTheSameJob) {
  WriteVats({23, 13, 6.5, 0, 0});
  std::vector<std::vector<std::string>> streams;
  // The same six fields are written as one argument, as six, and as a mixture of both. PORT is a
  // placeholder, since the simulator's path is known only once it has started.
  const std::vector<std::vector<std::string>> command_lines = {{"PORT,9600,job.prn,0,vorav,0110000"},
                                                               {"PORT", "9600", "job.prn", "0", "vorav",
                                                                "0110000"},
                                                               {"PORT", "9600,job.prn", "0,vorav",
                                                                "0110000"}};
  for (const auto& line : command_lines) {
    // Written anew in each round, because a finished job's file is deleted by the program.
    WriteFile(work() / "job.prn", std::string(kSaleLine) + "\r\n to    1       2.00\r\n");
    StartSimulator();
    std::vector<std::string> args = line;
    // Replaces just the four letters of PORT, so in the first spelling the other fields in the
    // same argument stay.
    args[0].replace(0, 4, sim_->path());
    std::optional<int> status = Run("ermolux", args);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << Stderr();
    sim_->Settle();
    streams.push_back(sim_->Commands());
    // All rounds share one simulator folder. The simulator is stopped and its log removed so that
    // the next stream holds the commands of its own round only.
    sim_->Stop();
    std::filesystem::remove(dir_ / "sim" / "sim.log");
  }
  // Search, sale and payment make at least three commands; without this check three equally empty
  // streams would pass as equal.
  ASSERT_GE(streams[0].size(), 3u);
  EXPECT_EQ(streams[0][0], "KXCL");
  EXPECT_EQ(streams[1], streams[0]);
  EXPECT_EQ(streams[2], streams[0]);
}

// One tail has four separators and so five fields with the port. The other has all six fields, but
// six option characters in place of seven.
struct RejectedLine {
  const char* name;
  const char* tail;  // after the port
};

class RejectedCommandLine : public ProgramRun, public ::testing::WithParamInterface<RejectedLine> {};

TEST_P(RejectedCommandLine, EndsAtOnceWithoutOpeningThePort) {
  WriteFile(work() / "job.prn", std::string(kSaleLine) + "\r\n");
  StartSimulator();
  auto started = std::chrono::steady_clock::now();
  std::optional<int> status = Run("ermolux", {sim_->path() + GetParam().tail}, 10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2) << Stderr();
  // Run itself would wait 10 s; the tighter bound shows that the program ended by itself and at
  // once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  sim_->Settle();
  // Not even the search's KXCL arrived, so the line was rejected before the register was looked
  // for. The job file stays where it is, unlike that of a job that was taken on.
  EXPECT_TRUE(sim_->Commands().empty());
  EXPECT_TRUE(std::filesystem::exists(work() / "job.prn"));
  EXPECT_EQ(Stderr().find("Πρόβλημα στην Θύρα"), std::string::npos) << Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLine,
    ::testing::Values(RejectedLine{"FourSeparators", ",9600,job.prn,0,vorav"},
                      RejectedLine{"SixthFieldOfSix", ",9600,job.prn,0,vorav,011000"}),
    [](const ::testing::TestParamInfo<RejectedLine>& row) { return std::string(row.param.name); });

// The register refused a command: the job goes on to its end, and it is
// printed with failures, not printed: status 3 and a copy in failed/.
TEST_F(ProgramRun, RefusedCommandShowsTheGreekMessageAndTheJobGoesOn) {
  WriteVats({23, 13, 6.5, 0, 0});
  WriteFile(work() / "job.prn",
            std::string(kSaleLine) + "\r\n" + kSaleLine + "\r\n to    1       4.00\r\n");
  // A sale at 2.00 begins with KX200R2, so the simulator's error 2 is aimed at the sale commands
  // and not at KXCL or the payment.
  StartSimulator({"--error", "KX200R2=2"});
  std::optional<int> status = Run("ermolux", {sim_->path() + ",9600,job.prn,0,vorav,0110000"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 3) << Stderr();
  sim_->Settle();
  const std::string err = Stderr();
  EXPECT_NE(err.find("Ermolux: Λάθος : 2 / Τέλος Χαρτιού !"), std::string::npos) << err;
  std::vector<std::string> commands = sim_->Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "KXCL");
  int sales = 0;
  // Counts by prefix, as the commands carry more after it. Two sales show that the refusal of the
  // first did not stop the second.
  for (const std::string& command : commands) sales += command.rfind("KX200R2", 0) == 0 ? 1 : 0;
  EXPECT_EQ(sales, 2) << "both sale lines were sent";
  // The payment of 4.00 closes the stream as KX400T1, so the job ran to its last line.
  EXPECT_EQ(commands.back().rfind("KX400T1", 0), 0u) << commands.back();
  EXPECT_FALSE(std::filesystem::exists(work() / "job.prn"));
  EXPECT_TRUE(std::filesystem::is_directory(work() / "failed")) << "a copy is kept";
}

TEST_F(ProgramRun, MissingJobFileShowsLathosAndEnds) {
  StartSimulator();
  std::optional<int> status = Run("ermolux", {sim_->path() + ",9600,nothere.prn,0,vorav,0110000"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // The text after the slash is not compared, only the number 53 and the form of the message.
  EXPECT_NE(Stderr().find("Ermolux: Λάθος : 53 / "), std::string::npos) << Stderr();
  sim_->Settle();
  // The search's KXCL still went out, but no command of a job followed it.
  EXPECT_EQ(sim_->Commands(), std::vector<std::string>{"KXCL"});
}

// ------------------------------------------------- interactive and signals

class Headless : public ProgramRun, public ::testing::WithParamInterface<const char*> {};

// Starts the program without a job on its command line, so it takes its settings from param.ini.
// ERMOLUX_COM1 points that file's "com1" at the simulator.
TEST_P(Headless, ProgramFindsTheRegisterAndEndsOnSigtermWithoutWriting) {
  WriteFile(work() / "param.ini",
            "[port] com1\r\n[baud] 9600\r\n[file] print\r\n[multi type] true\r\n"
            "[Defacto_]=no\r\n[location] \r\n");
  StartSimulator();
  std::vector<std::string> argv = {std::string(ERMOLUX_BIN_DIR) + "/" + GetParam()};
  // The child is built here and not through Run, which would wait for the end: the test has to
  // watch stderr and send a signal while the program runs.
  Child child(argv, work(), {"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + sim_->path()}, dir_ / "out.txt",
              dir_ / "err.txt");
  // The search's first tick comes one second after start-up.
  for (int i = 0; i < 300 && Stderr().find("register found") == std::string::npos; ++i) {
    // At most 300 waits of 50 ms, about 15 s. The loop also ends without success, so the text is
    // checked once more after it.
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(Stderr().find("register found"), std::string::npos) << Stderr();
  // Shows that finding the register did not end the program, so the status below belongs to the
  // signal.
  ASSERT_TRUE(child.Running());
  child.Signal(SIGTERM);
  std::optional<int> status = child.Wait(10s);
  ASSERT_TRUE(status.has_value());
  // SIGTERM is 15 on Linux, which makes 143, the status a shell reports for a process ended by
  // that signal.
  EXPECT_EQ(*status, 128 + SIGTERM);
  sim_->Settle();
  EXPECT_EQ(sim_->Commands(), std::vector<std::string>{"KXCL"});
}

INSTANTIATE_TEST_SUITE_P(Programs, Headless, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param);
                         });

TEST_F(ProgramRun, UnattendedSearchGoesOnUntilTheRegisterAnswers) {
  WriteVats({23, 13, 6.5, 0, 0});
  WriteFile(work() / "job.prn", std::string(kSaleLine) + "\r\n");
  // The first attempt's four writes get no answer; the second attempt's
  // first write is answered.
  StartSimulator({"--silent-first", "4", "--silent-match", "KXCL"});
  // The limit is 60 s, not the usual 30 s, as a whole attempt has to fail before the next can
  // succeed.
  std::optional<int> status = Run("ermolux", {sim_->path() + ",9600,job.prn,0,vorav,0110000"}, 60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << Stderr();
  sim_->Settle();
  std::vector<std::string> commands = sim_->Commands();
  // Four unanswered KXCL, the fifth that is answered, and at least one command of the job at index
  // 5.
  ASSERT_GE(commands.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(commands[static_cast<std::size_t>(i)], "KXCL");
  EXPECT_EQ(commands[5].rfind("KX", 0), 0u);
  // The failed first attempt leaves its message that the register does not answer, although the
  // run ends with status 0.
  EXPECT_NE(Stderr().find("Ο Φορολ. Εκτυπωτής δεν Απαντά σε εντολή !"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(work() / "job.prn"));
}

// ------------------------------------- a serial-to-Ethernet converter

// The demo's receipt as a host application writes it: Windows-1253, CR LF.
std::string DemoReceipt() {
  // The file is converted line by line from UTF-8, and each line gets its own CR LF, the last one
  // included.
  std::string bytes;
  for (const std::string& line : Lines(ReadFile(ERMOLUX_DEMO_RECEIPT)))
    bytes += Utf8ToCp1253(line) + "\r\n";
  return bytes;
}

class OverTcp : public ProgramRun, public ::testing::WithParamInterface<const char*> {};

// The register behind a converter in raw TCP mode (the simulator with --tcp)
// gets the same bytes as on the serial line, and prints the same receipt.
TEST_P(OverTcp, DemoReceiptSendsTheSameBytesAsOnThePseudoTerminal) {
  WriteVats({24, 13, 6, 0, 0});
  const std::string receipt = DemoReceipt();
  std::map<std::string, std::vector<std::string>> sent;
  std::map<std::string, std::string> printed;
  // The two kinds differ only in how the simulator is reached; receipt, rates and options are the
  // same, so a difference in the results comes from the connection.
  for (const std::string kind : {"pty", "tcp"}) {
    WriteFile(work() / "receipt.prn", receipt);
    const std::filesystem::path sim_dir = dir_ / ("sim-" + kind);
    std::filesystem::create_directories(sim_dir);
    // A local simulator with a folder per kind takes the place of sim_, so the logs and receipts
    // of the two rounds cannot mix.
    Simulator sim(sim_dir,
                  kind == "tcp" ? std::vector<std::string>{"--tcp", "0"} : std::vector<std::string>{});
    ASSERT_FALSE(sim.path().empty()) << ReadFile(sim_dir / "sim.err");
    if (kind == "tcp") {
      ASSERT_EQ(sim.path().rfind("tcp://127.0.0.1:", 0), 0u) << sim.path();
    }
    std::optional<int> status = Run(GetParam(), {sim.path() + ",9600,receipt.prn,0,vorav,0110001"});
    ASSERT_TRUE(status.has_value()) << kind << ": still running";
    EXPECT_EQ(*status, 0) << kind << "\n" << Stderr();
    EXPECT_FALSE(std::filesystem::exists(work() / "receipt.prn")) << kind;
    sim.Settle();
    // Both results are copied out in the loop, since the simulator is destroyed at the end of each
    // round.
    sent[kind] = sim.Commands();
    sim.Stop();
    printed[kind] = sim.Receipt();
  }
  // Guards the comparison that follows: two empty or cut-off streams would also be equal.
  EXPECT_GT(sent["pty"].size(), 8u);
  EXPECT_EQ(sent["tcp"], sent["pty"]);
  EXPECT_EQ(printed["tcp"], printed["pty"]);
  for (const char* part : {"7.35", "10.00", "2101234567"})  // the total, the payment, the footer
    EXPECT_NE(printed["tcp"].find(part), std::string::npos) << part << "\n" << printed["tcp"];
}

INSTANTIATE_TEST_SUITE_P(Programs, OverTcp, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param);
                         });

}  // namespace
}  // namespace ermolux::e2e
