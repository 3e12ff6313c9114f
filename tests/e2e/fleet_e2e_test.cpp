// The broker intake in the built program, headless, on the register
// simulator, with a Mosquitto broker of the test's own on loopback and
// ermolux-fleet as the central system: a job printed and its outcome
// received; a repeated id, and a delivery repeated after the station was
// killed before acknowledging it, printed once; a station away while a job
// was published; the broker restarted mid-job; the last will; credentials
// refused; TLS with an authority made by openssl; the control topics.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "fleet_support.h"

namespace ermolux::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST_F(FleetRun, APublishedJobPrintsAndItsOutcomeComesBackToTheSenderAndTheWatcher) {
  StartSimulator();
  StartBroker();
  WriteMqttSettings();
  StartStation();
  Child watch({ERMOLUX_FLEET, "--broker", broker_->url(), "watch", "--count", "1", "--wait", "60"}, dir_,
              {}, dir_ / "watch.out", dir_ / "watch.err");
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(dir_ / "watch.err").find("watching") != std::string::npos; }, 10s));

  const FleetResult sent = Fleet({"send", "till-1", Job("receipt.txt"), "--id", "sale-0001"});
  ASSERT_EQ(sent.status, 0) << sent.err << Stderr();
  const Json report = Json::parse(sent.out);
  EXPECT_EQ(report["id"], "sale-0001");
  EXPECT_EQ(report["outcome"], "printed");
  EXPECT_TRUE(report["ended"].get<bool>());
  EXPECT_TRUE(report["failures"].empty());
  EXPECT_GE(report["acknowledged"].get<int>(), 3);
  EXPECT_EQ(Sent("KX100R2"), 1);
  EXPECT_EQ(Sent("KX300T1"), 1);

  ASSERT_EQ(watch.Wait(30s), 0);
  const std::vector<std::string> watched = Lines(ReadFile(dir_ / "watch.out"));
  ASSERT_EQ(watched.size(), 1u);
  EXPECT_EQ(watched[0], "till-1 " + report.dump());
  EXPECT_EQ(StateInList(), "ready 1 0");
}

// Two jobs without a closing payment over the broker: both print, the
// second is not held, and each outcome says its file left the receipt open.
TEST_F(FleetRun, JobsWithoutAClosingPaymentPrintOneAfterAnother) {
  StartSimulator();
  StartBroker();
  WriteMqttSettings();
  StartStation();
  int n = 0;
  for (const char* price : {"1.00", "2.00"}) {
    const std::string id = "open-" + std::to_string(++n);
    const FleetResult sent = Fleet({"send", "till-1", Job(id + ".txt", Sale(price)), "--id", id});
    ASSERT_EQ(sent.status, 0) << sent.err << Stderr();
    const Json report = Json::parse(sent.out);
    EXPECT_EQ(report["outcome"], "printed") << sent.out;
    EXPECT_EQ(report.value("receipt_open", false), true) << sent.out;
  }
  EXPECT_EQ(Sent("KX100R2"), 1);
  EXPECT_EQ(Sent("KX200R2"), 1);
  const std::string state = StateInList();
  EXPECT_TRUE(state.starts_with("ready ")) << "no receipt holds the station: " << state;
  EXPECT_NE(state.find(" left-open-by="), std::string::npos)
      << "the retained status says whose: " << state;
  EXPECT_NE(state.find(" id=open-2"), std::string::npos) << state;
}

TEST_F(FleetRun, ARefusedLineComesBackAsPrintedWithFailuresAndStatusThree) {
  StartSimulator({"--error", "KX200R2=2"});
  StartBroker();
  WriteMqttSettings();
  StartStation();
  const FleetResult sent = Fleet({"send", "till-1", Job("receipt.txt"), "--id", "sale-0002"});
  EXPECT_EQ(sent.status, 3) << sent.err;
  const Json report = Json::parse(sent.out);
  EXPECT_EQ(report["outcome"], "printed with failures");
  ASSERT_EQ(report["failures"].size(), 1u);
  EXPECT_EQ(report["failures"][0]["error"], 2);
}

TEST_F(FleetRun, TheSameIdPublishedTwicePrintsOnceAndAnswersTheSame) {
  StartSimulator();
  StartBroker();
  WriteMqttSettings();
  StartStation();
  const std::string job = Job("receipt.txt");
  const FleetResult first = Fleet({"send", "till-1", job, "--id", "sale-0003"}, "first");
  const FleetResult again = Fleet({"send", "till-1", job, "--id", "sale-0003"}, "again");
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(Sent("KX100R2"), 1);
  // Another id is another receipt.
  ASSERT_EQ(Fleet({"send", "till-1", job, "--id", "sale-0004"}).status, 0);
  EXPECT_EQ(Sent("KX100R2"), 2);
}

TEST_F(FleetRun, ADeliveryRepeatedAfterTheStationWasKilledBeforeAcknowledgingItPrintsOnce) {
  StartSimulator();
  StartBroker();
  // The station reaches the broker through a relay that can swallow what
  // the station says while passing on what the broker sends.
  Relay relay(broker_->port());
  WriteMqttSettings("", "mqtt://127.0.0.1:" + std::to_string(relay.port()));
  StartStation();
  relay.Hold(true);
  Child sender({ERMOLUX_FLEET, "--broker", broker_->url(), "send", "till-1", Job("receipt.txt"), "--id",
                "kill-1", "--wait", "60"},
               dir_, {}, dir_ / "send.out", dir_ / "send.err");
  // Printed, its acknowledgement swallowed; then the station is killed.
  ASSERT_TRUE(WaitFor([&] { return Sent("KX300T1") == 1; }, 20s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  relay.CutAll();
  relay.Hold(false);
  EXPECT_TRUE(sender.Running()) << "no outcome reached the sender";

  StartStation();
  ASSERT_EQ(sender.Wait(30s), 0) << ReadFile(dir_ / "send.err") << Stderr();
  EXPECT_EQ(Json::parse(ReadFile(dir_ / "send.out"))["outcome"], "printed");
  EXPECT_EQ(Sent("KX100R2"), 1);
  EXPECT_EQ(Sent("KX300T1"), 1);
  // The broker did deliver it again, marked as a repeat.
  EXPECT_NE(broker_->Log().find("Sending PUBLISH to ermolux-till-1 (d1, q1, r0"), std::string::npos);
}

TEST_F(FleetRun, AJobPublishedWhileTheStationWasAwayPrintsOnItsReturnWhileYoungAndExpiresWhenOld) {
  StartSimulator();
  StartBroker();
  WriteMqttSettings("max_age = 60\n");
  StartStation();  // the broker now keeps the station's session
  program_->Signal(SIGTERM);
  ASSERT_EQ(program_->Wait(10s), 128 + SIGTERM);

  // Young: published while away, printed on return.
  Child young({ERMOLUX_FLEET, "--broker", broker_->url(), "send", "till-1", Job("young.txt"), "--id",
               "away-1", "--wait", "60"},
              dir_, {}, dir_ / "young.out", dir_ / "young.err");
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(dir_ / "young.err").find("sent") != std::string::npos; }, 10s));
  StartStation();
  ASSERT_EQ(young.Wait(30s), 0) << ReadFile(dir_ / "young.err") << Stderr();
  EXPECT_EQ(Json::parse(ReadFile(dir_ / "young.out"))["outcome"], "printed");
  EXPECT_EQ(Sent("KX100R2"), 1);

  // Old: published while away, older than max_age on return (the station
  // reads mqtt.ini at its start).
  program_->Signal(SIGTERM);
  ASSERT_EQ(program_->Wait(10s), 128 + SIGTERM);
  WriteMqttSettings("max_age = 3\n");
  Child old({ERMOLUX_FLEET, "--broker", broker_->url(), "send", "till-1",
             Job("old.txt", Sale("5.00") + " to    1       5.00\r\n"), "--id", "away-2", "--wait", "60"},
            dir_, {}, dir_ / "old.out", dir_ / "old.err");
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(dir_ / "old.err").find("sent") != std::string::npos; }, 10s));
  std::this_thread::sleep_for(4s);
  StartStation();
  ASSERT_EQ(old.Wait(30s), 1) << ReadFile(dir_ / "old.err") << Stderr();
  const Json expired = Json::parse(ReadFile(dir_ / "old.out"));
  EXPECT_EQ(expired["outcome"], "expired");
  EXPECT_NE(expired["detail"].get<std::string>().find("the limit is 3 s"), std::string::npos);
  EXPECT_EQ(Sent("KX500R2"), 0);
  EXPECT_TRUE(fs::is_empty(work() / "jobs"));
}

TEST_F(FleetRun, TheBrokerRestartedMidJobLosesNothing) {
  // Each answer a quarter of a second late: the receipt takes a few seconds.
  StartSimulator({"--answer-delay", "250"});
  StartBroker();
  WriteMqttSettings();
  StartStation();
  std::string receipt;
  for (int sale = 1; sale <= 8; ++sale) receipt += Sale(std::to_string(sale) + ".00");
  receipt += " to    1      36.00\r\n";
  Child sender({ERMOLUX_FLEET, "--broker", broker_->url(), "send", "till-1", Job("long.txt", receipt),
                "--id", "restart-1", "--wait", "90"},
               dir_, {}, dir_ / "send.out", dir_ / "send.err");
  ASSERT_TRUE(WaitFor([&] { return Sent("KX100R2") == 1; }, 20s)) << Stderr();
  broker_->Restart();
  ASSERT_EQ(sender.Wait(60s), 0) << ReadFile(dir_ / "send.err") << Stderr();
  const Json report = Json::parse(ReadFile(dir_ / "send.out"));
  EXPECT_EQ(report["outcome"], "printed");
  for (int sale = 1; sale <= 8; ++sale) EXPECT_EQ(Sent("KX" + std::to_string(sale) + "00R2"), 1) << sale;
  EXPECT_EQ(Sent("KX3600T1"), 1);
  // The station is back on the broker: the next job prints too.
  EXPECT_EQ(Fleet({"send", "till-1", Job("receipt.txt"), "--id", "restart-2"}).status, 0);
  EXPECT_EQ(StateInList(), "ready 2 0");
}

TEST_F(FleetRun, TheLastWillMarksAKilledStationOffline) {
  StartSimulator();
  StartBroker();
  WriteMqttSettings();
  StartStation();
  EXPECT_EQ(StateInList(), "ready 0 0");
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  EXPECT_TRUE(WaitFor([&] { return StateInList() == "offline - -"; }, 10s)) << StateInList();
}

TEST_F(FleetRun, AWrongPasswordIsRefusedAndNoPasswordIsEverLogged) {
  StartSimulator();
  StartBroker(ermolux::testing::BrokerSetup::Users(
      {{"till-1", "till-pw-5f1c"}, {"central", "central-pw-9a7e"}}));
  WriteFile(work() / "till.pw", "wrong-pw-3b2d\n");
  ASSERT_EQ(::chmod((work() / "till.pw").c_str(), 0600), 0);
  WriteMqttSettings("user = till-1\npassword_file = till.pw\n");
  StartStation(/*connected=*/false);
  ASSERT_TRUE(
      WaitFor([&] { return Stderr().find("turned station till-1 away") != std::string::npos; }, 10s))
      << Stderr();
  WriteFile(dir_ / "central.pw", "central-pw-9a7e\n");
  ASSERT_EQ(::chmod((dir_ / "central.pw").c_str(), 0600), 0);
  const FleetResult unanswered =
      Fleet({"send", "till-1", Job("receipt.txt"), "--id", "pw-1", "--wait", "3", "--user", "central",
             "--password-file", (dir_ / "central.pw").string()});
  EXPECT_EQ(unanswered.status, 6) << unanswered.err;
  EXPECT_EQ(Sent("KX100R2"), 0);

  // The central side with a wrong password: refused at once.
  WriteFile(dir_ / "wrong.pw", "central-wrong-pw\n");
  ASSERT_EQ(::chmod((dir_ / "wrong.pw").c_str(), 0600), 0);
  const FleetResult refused =
      Fleet({"status", "--user", "central", "--password-file", (dir_ / "wrong.pw").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;

  // A password file others may read keeps the station off the broker.
  program_->Signal(SIGTERM);
  program_->Wait(10s);
  WriteFile(work() / "till.pw", "till-pw-5f1c\n");
  ASSERT_EQ(::chmod((work() / "till.pw").c_str(), 0644), 0);
  StartStation(/*connected=*/false);
  EXPECT_TRUE(WaitFor(
      [&] {
        return Stderr().find("mqtt intake off: password file till.pw has mode 0644") !=
               std::string::npos;
      },
      10s))
      << Stderr();

  // With the right password and mode the job prints.
  program_->Signal(SIGTERM);
  program_->Wait(10s);
  ASSERT_EQ(::chmod((work() / "till.pw").c_str(), 0600), 0);
  StartStation();
  const FleetResult printed = Fleet({"send", "till-1", Job("receipt.txt"), "--id", "pw-2", "--user",
                                     "central", "--password-file", (dir_ / "central.pw").string()});
  EXPECT_EQ(printed.status, 0) << printed.err;

  std::string logs = unanswered.err + refused.err + printed.err;
  for (int start = 1; start <= starts_; ++start)
    logs += ReadFile(dir_ / ("station" + std::to_string(start) + ".err"));
  for (const std::string password :
       {"till-pw-5f1c", "wrong-pw-3b2d", "central-pw-9a7e", "central-wrong-pw"})
    EXPECT_EQ(logs.find(password), std::string::npos) << password;
}

TEST_F(FleetRun, WithTheReadmesAccessRulesNoOtherStationHearsOrSendsAStationsJobs) {
  StartSimulator();
  StartBroker(ermolux::testing::BrokerSetup::Users(
      {{"till-1", "till-1-pw"}, {"till-2", "till-2-pw"}, {"central", "central-pw"}},
      "user central\n"
      "topic readwrite ermolux/#\n"
      "pattern read  ermolux/%u/jobs/+\n"
      "pattern read  ermolux/%u/control/+\n"
      "pattern write ermolux/%u/outcomes/+\n"
      "pattern write ermolux/%u/status\n"
      "pattern write ermolux/%u/answers/+\n"));
  WriteFile(work() / "till.pw", "till-1-pw\n");
  ASSERT_EQ(::chmod((work() / "till.pw").c_str(), 0600), 0);
  WriteMqttSettings("user = till-1\npassword_file = till.pw\n");
  StartStation();
  auto as = [&](const std::string& user, std::vector<std::string> args) {
    WriteFile(dir_ / (user + ".pw"), user + "-pw\n");
    ::chmod((dir_ / (user + ".pw")).c_str(), 0600);
    args.insert(args.begin(), {"--user", user, "--password-file", (dir_ / (user + ".pw")).string()});
    return Fleet(args, user);
  };
  const FleetResult sent = as("central", {"send", "till-1", Job("receipt.txt"), "--id", "acl-1"});
  EXPECT_EQ(sent.status, 0) << sent.err << Stderr();
  EXPECT_EQ(Sent("KX100R2"), 1);
  EXPECT_EQ(StateInList(), "") << "an anonymous client is let in nowhere";
  EXPECT_EQ(as("central", {"status"}).out, "till-1 ready 1 0\n");

  // Another station hears nothing of this one's outcomes ...
  WriteFile(dir_ / "till-2.pw", "till-2-pw\n");
  ASSERT_EQ(::chmod((dir_ / "till-2.pw").c_str(), 0600), 0);
  Child listener({ERMOLUX_FLEET, "--broker", broker_->url(), "--user", "till-2", "--password-file",
                  (dir_ / "till-2.pw").string(), "watch", "till-1", "--count", "1", "--wait", "10"},
                 dir_, {}, dir_ / "listener.out", dir_ / "listener.err");
  ASSERT_TRUE(
      WaitFor([&] { return ReadFile(dir_ / "listener.err").find("watching") != std::string::npos; },
              10s));
  EXPECT_EQ(as("central", {"send", "till-1", Job("receipt.txt"), "--id", "acl-2"}).status, 0);
  EXPECT_EQ(listener.Wait(20s), 6);
  EXPECT_EQ(ReadFile(dir_ / "listener.out"), "");
  // ... and cannot send it a job.
  const FleetResult refused =
      as("till-2", {"send", "till-1", Job("receipt.txt"), "--id", "acl-3", "--wait", "30"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the broker refused the job: Not authorized"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Sent("KX100R2"), 2);
}

TEST_F(FleetRun, OverTlsWithAnAuthorityMadeByOpensslAndClientCertificates) {
  StartSimulator();
  StartBroker(ermolux::testing::BrokerSetup::Tls());
  WriteMqttSettings("ca = " + broker_->Path("ca.crt") + "\ncert = " + broker_->Path("client.crt") +
                    "\nkey = " + broker_->Path("client.key") + "\n");
  StartStation();
  const std::vector<std::string> tls = {"--ca",   broker_->Path("ca.crt"),
                                        "--cert", broker_->Path("client.crt"),
                                        "--key",  broker_->Path("client.key")};
  std::vector<std::string> send = tls;
  send.insert(send.end(), {"send", "till-1", Job("receipt.txt"), "--id", "tls-1"});
  const FleetResult sent = Fleet(send);
  ASSERT_EQ(sent.status, 0) << sent.err << Stderr();
  EXPECT_EQ(Sent("KX100R2"), 1);
  // Without the client certificate the broker lets the central side in nowhere.
  const FleetResult bare = Fleet({"--ca", broker_->Path("ca.crt"), "status", "--wait", "2"}, "bare");
  EXPECT_EQ(bare.status, 1) << bare.out;
}

TEST_F(FleetRun, PlainMqttBeyondLoopbackIsRefusedAtBothEnds) {
  StartSimulator();
  StartBroker();
  WriteMqttSettings("", "mqtt://192.0.2.10:1883");
  StartStation(/*connected=*/false);
  EXPECT_TRUE(WaitFor(
      [&] {
        return Stderr().find(
                   "mqtt intake off: mqtt.ini: mqtt:// is for a broker on this "
                   "computer only") != std::string::npos;
      },
      10s))
      << Stderr();
  const FleetResult fleet = RunFleet(dir_, {"--broker", "mqtt://192.0.2.10:1883", "status"});
  EXPECT_EQ(fleet.status, 2);
  EXPECT_NE(fleet.err.find("mqtt:// is for a broker on this computer only"), std::string::npos)
      << fleet.err;
}

TEST_F(FleetRun, TwoStationsWithOneIdAreToldSoAndDoNotKeepTakingEachOtherOver) {
  StartSimulator();
  StartBroker();
  WriteMqttSettings();
  StartStation();
  // A second station in a folder of its own, on a register of its own,
  // configured with the same station id by mistake.
  const fs::path other = dir_ / "other";
  fs::create_directories(other / "sim");
  fs::create_directories(other / "work" / "jobs");
  fs::copy_file(work() / "vats.dat", other / "work" / "vats.dat");
  WriteFile(other / "work" / "param.ini", PrintManagerSettings("com1"));
  fs::copy_file(work() / "mqtt.ini", other / "work" / "mqtt.ini");
  Simulator other_sim(other / "sim", {"--link", (other / "tty").string()});
  Child second({std::string(ERMOLUX_BIN_DIR) + "/ermolux"}, other / "work",
               {"ERMOLUX_HEADLESS=1", "ERMOLUX_COM1=" + (other / "tty").string()}, other / "out.txt",
               other / "err.txt");
  const std::string hint = "is another station using the id till-1?";
  EXPECT_TRUE(WaitFor(
      [&] {
        return Stderr().find(hint) != std::string::npos ||
               ReadFile(other / "err.txt").find(hint) != std::string::npos;
      },
      20s))
      << Stderr() << ReadFile(other / "err.txt");
  // The broker hands the id back and forth with a growing pause, and the
  // logs do not fill with it.
  std::this_thread::sleep_for(6s);
  const std::string logs = Stderr() + ReadFile(other / "err.txt");
  std::size_t connected = 0;
  for (std::size_t at = logs.find("mqtt: connected"); at != std::string::npos;
       at = logs.find("mqtt: connected", at + 1))
    ++connected;
  EXPECT_LE(connected, 4u) << logs;
  const std::string sessions = broker_->Log();
  std::size_t takeovers = 0;
  for (std::size_t at = sessions.find("as ermolux-till-1"); at != std::string::npos;
       at = sessions.find("as ermolux-till-1", at + 1))
    ++takeovers;
  EXPECT_LE(takeovers, 16u) << "connections in about ten seconds";
}

// The central side stops and starts printing at a till, and asks to continue
// a receipt where none is open: each request done on the station's own
// thread, as its window's buttons would, and answered.
TEST_F(FleetRun, AControlRequestIsAnsweredByTheStation) {
  StartSimulator();
  StartBroker();
  WriteMqttSettings();
  StartStation();
  const FleetResult stop = Fleet({"control", "till-1", "stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(Json::parse(stop.out)["done"], true) << stop.out;
  EXPECT_NE(Stderr().find("printing stopped"), std::string::npos) << Stderr();
  const FleetResult start = Fleet({"control", "till-1", "start"});
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(Json::parse(start.out)["done"], true) << start.out;
  const FleetResult resume = Fleet({"control", "till-1", "continue"});
  EXPECT_EQ(resume.status, 1) << resume.err;
  EXPECT_EQ(Json::parse(resume.out)["detail"], "Καμία απόδειξη δεν έχει μείνει ανοιχτή στην ταμειακή.")
      << resume.out;
  EXPECT_NE(Stderr().find("control continue: not done"), std::string::npos) << Stderr();
}

// ------------------------------------------------ a receipt left open at the register

// The lines the register printed between the head and the end of its
// receipt `number` ("" while it has no end).
std::string PrintedReceipt(const std::string& printed, int number) {
  const std::string head = "======== ΑΠΟΔΕΙΞΗ " + std::to_string(number) + " ========\n";
  const std::string end = "======== ΤΕΛΟΣ ΑΠΟΔΕΙΞΗΣ " + std::to_string(number) + " ========";
  const std::size_t from = printed.find(head);
  const std::size_t to = printed.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return "";
  return printed.substr(from + head.size(), to - from - head.size());
}

// The value of `name=` in a line of `ermolux-fleet status` ("" without it).
std::string Column(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

// The end of a sale's row on the printed receipt: its VAT category.
constexpr const char* kSaleRow = " Β\n";

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// How the central side resolves the receipt: the job goes on from its next
// command; or the cashier finished the receipt by hand (settled), or voided
// it (the job prints again whole) — for both, here, the register is
// switched off and on while the station is down, so that it holds no
// receipt open.
struct Resolution {
  const char* label;
  const char* control;  // "continue", "settled" or "voided"
};

class ReceiptLeftOpen : public FleetRun, public ::testing::WithParamInterface<Resolution> {};

// A station killed mid-receipt while the register answers slowly, and
// started again: its retained status says "receipt-open" with the job, a job
// sent meanwhile is answered receipt-open (status 5, nothing of it reaches
// the register), ermolux-fleet control resolves the receipt, the first
// job's sender learns how it ended, and the job sent again prints in a
// receipt of its own.
TEST_P(ReceiptLeftOpen, TheCentralSideSeesItResolvesItAndTheNextJobPrintsInAReceiptOfItsOwn) {
  const std::string control = GetParam().control;
  const bool at_the_register = control != "continue";
  StartSimulator({"--answer-delay", "300"});
  StartBroker();
  WriteMqttSettings();
  StartStation();
  // Six sales (KX100R2 ... KX600R2) and a cash payment of 21.00.
  std::string first_job;
  for (int sale = 1; sale <= 6; ++sale) first_job += Sale(std::to_string(sale) + ".00");
  first_job += " to    1      21.00\r\n";
  Child first({ERMOLUX_FLEET, "--broker", broker_->url(), "send", "till-1", Job("first.txt", first_job),
               "--id", "open-1", "--wait", "120"},
              dir_, {}, dir_ / "first.out", dir_ / "first.err");
  // The third sale has reached the register and waits for its answer.
  ASSERT_TRUE(WaitFor([&] { return CountCommands(sim_->Commands(), "KX300R2") == 1; }, 20s)) << Stderr();
  program_->Signal(SIGKILL);
  program_->Wait(5s);
  const std::vector<std::string> before_restart = StationOnSimulator::Sent();
  EXPECT_EQ(CountCommands(before_restart, "KX2100T1"), 0);
  if (at_the_register) {
    sim_.reset();
    fs::create_directories(dir_ / "sim-after");
    sim_ =
        std::make_unique<Simulator>(dir_ / "sim-after",
                                    std::vector<std::string>{"--link", link(), "--answer-delay", "300"});
    ASSERT_FALSE(sim_->path().empty());
  }

  StartStation();
  std::string line;
  ASSERT_TRUE(WaitFor([&] { return (line = StateInList()).starts_with("receipt-open "); }, 20s))
      << line << Stderr();
  EXPECT_EQ(Column(line, "id"), "open-1") << line;
  EXPECT_EQ(Column(line, "job"), "print.1") << line;
  const std::string in_flight = Column(line, "in-flight");
  ASSERT_FALSE(in_flight.empty()) << line;
  EXPECT_NE(Stderr().find("receipt open at the register"), std::string::npos) << Stderr();

  // A job sent meanwhile: answered at once, nothing of it sent.
  const std::string next_job = Job("next.txt", Sale("9.00") + " to    1       9.00\r\n");
  const FleetResult refused =
      Fleet({"send", "till-1", next_job, "--id", "next-1", "--wait", "60"}, "refused");
  EXPECT_EQ(refused.status, 5) << refused.err << Stderr();
  const Json answer = Json::parse(refused.out);
  EXPECT_EQ(answer["outcome"], "receipt-open");
  EXPECT_EQ(answer["receipt"]["id"], "open-1");
  EXPECT_EQ(answer["receipt"]["job"], "print.1");
  EXPECT_NE(refused.err.find("a receipt is open at the register of till-1"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Sent("KX900R2"), 0);
  EXPECT_TRUE(first.Running()) << "the first job has not ended";

  if (at_the_register) {
    const FleetResult done = Fleet({"control", "till-1", control}, control);
    ASSERT_EQ(done.status, 0) << done.out << done.err << Stderr();
    EXPECT_EQ(Json::parse(done.out)["done"], true);
    // Settled: nothing more of it; voided: printed again, whole.
    ASSERT_EQ(first.Wait(60s), control == "settled" ? 1 : 0) << ReadFile(dir_ / "first.err") << Stderr();
    EXPECT_EQ(Json::parse(ReadFile(dir_ / "first.out"))["outcome"],
              control == "settled" ? "set aside" : "printed");
  } else {
    if (in_flight != "0") {
      // The command in flight: continuing needs the operator's word on it.
      const FleetResult unsaid = Fleet({"control", "till-1", "continue"}, "unsaid");
      EXPECT_EQ(unsaid.status, 1) << unsaid.out;
      EXPECT_NE(unsaid.out.find("πείτε πρώτα τι δείχνει η οθόνη της"), std::string::npos) << unsaid.out;
    }
    // The register took every command that reached it: its display shows
    // the command in flight as done.
    std::vector<std::string> resume = {"control", "till-1", "continue"};
    if (in_flight != "0") resume.push_back("taken");
    const FleetResult resumed = Fleet(resume, "resumed");
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err << Stderr();
    EXPECT_EQ(Json::parse(resumed.out)["done"], true);
    ASSERT_EQ(first.Wait(60s), 0) << ReadFile(dir_ / "first.err") << Stderr();
    EXPECT_EQ(Json::parse(ReadFile(dir_ / "first.out"))["outcome"], "printed");
  }
  ASSERT_TRUE(WaitFor([&] { return StateInList().starts_with("ready "); }, 20s)) << StateInList();

  // The same id again, now that the receipt is resolved: it prints.
  const FleetResult printed = Fleet({"send", "till-1", next_job, "--id", "next-1"}, "printed");
  ASSERT_EQ(printed.status, 0) << printed.err << Stderr();
  EXPECT_EQ(Json::parse(printed.out)["outcome"], "printed");

  const std::vector<std::string> sent = StationOnSimulator::Sent();
  const std::string register_printed = sim_->Receipt();
  if (control == "voided") {
    // What the register got after it was switched on again: the first job
    // whole, then the next one, each in a receipt of its own.
    for (const char* command : {"KX100R2", "KX200R2", "KX300R2", "KX400R2", "KX500R2", "KX600R2",
                                "KX2100T1", "KX900R2", "KX900T1"})
      EXPECT_EQ(CountCommands(sent, command), 1) << command;
    EXPECT_EQ(Occurrences(PrintedReceipt(register_printed, 1), kSaleRow), 6) << register_printed;
    EXPECT_EQ(Occurrences(PrintedReceipt(register_printed, 2), "9.00"), 3) << register_printed;
  } else if (at_the_register) {
    // What the register got after it was switched on again: the next job alone.
    for (const char* command : {"KX400R2", "KX500R2", "KX600R2", "KX2100T1", "KX100R2"})
      EXPECT_EQ(CountCommands(sent, command), 0) << command;
    EXPECT_EQ(CountCommands(sent, "KX900R2"), 1);
    EXPECT_EQ(CountCommands(sent, "KX900T1"), 1);
    const std::string own = PrintedReceipt(register_printed, 1);
    EXPECT_EQ(Occurrences(own, "9.00"), 3) << register_printed;  // the sale, the total, the payment
    EXPECT_EQ(Occurrences(own, kSaleRow), 1) << register_printed;
    EXPECT_EQ(Occurrences(register_printed, "ΑΠΟΔΕΙΞΗ "), 1) << register_printed;
  } else {
    for (const char* command : {"KX100R2", "KX200R2", "KX300R2", "KX400R2", "KX500R2", "KX600R2",
                                "KX2100T1", "KX900R2", "KX900T1"})
      EXPECT_EQ(CountCommands(sent, command), 1) << command;
    const std::string kept = PrintedReceipt(register_printed, 1);
    EXPECT_EQ(Occurrences(kept, kSaleRow), 6) << register_printed;
    EXPECT_EQ(Occurrences(kept, "9.00"), 0) << register_printed;
    const std::string own = PrintedReceipt(register_printed, 2);
    EXPECT_EQ(Occurrences(own, kSaleRow), 1) << register_printed;
    EXPECT_EQ(Occurrences(own, "9.00"), 3) << register_printed;
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ReceiptLeftOpen,
                         ::testing::Values(Resolution{"Continued", "continue"},
                                           Resolution{"Settled", "settled"},
                                           Resolution{"Voided", "voided"}),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace ermolux::e2e
