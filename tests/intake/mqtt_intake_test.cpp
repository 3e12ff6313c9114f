// The broker intake on a Mosquitto broker of the test's own, with the desk
// and real files, the test playing the station's part (what it tells the
// desk) and the central system's (a client that publishes jobs and reads
// what the station publishes): jobs into the job folder and their outcomes
// back, a repeated id, jobs held while the station is not printing and
// across a restart, expired and refused jobs, the status and its last will,
// the control topics, and the broker client's credentials and TLS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "intake/broker_client.h"
#include "intake/job_intake.h"
#include "intake/job_report_json.h"
#include "intake/mqtt_intake.h"
#include "intake/rfc3339_time.h"
#include "jobfolder/job_files.h"
#include "ledger/ledger.h"
#include "support/mosquitto_broker.h"
#include "support/test_folder.h"

namespace ermolux {
namespace {

// Print files that give the register commands whatever the settings: a
// closing payment record ("KXT" and the key, then "KXCL").
const std::string kReceipt = " pay  1\r\n";
// Two bodies of different length, so a test can tell from a file's contents which job it was:
// kReceipt1 is two payment lines, kReceipt2 is one with another number.
const std::string kReceipt1 = " pay  1\r\n pay  1\r\n";
const std::string kReceipt2 = " pay  2\r\n";

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Reads in binary, so the "\r\n" of the print files compares byte for byte on every platform. A
// file that is not there gives an empty string, not an error, which lets the tests poll a file
// that has yet to be written.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A client of the broker that keeps every message it gets.
class Client {
 public:
  // Builds the handlers, then the client, then starts it. The order matters: the connected handler
  // goes through client_, so that pointer has to be set before Start can bring about a connection.
  // Connecting and subscribing go on after the constructor returns, so callers wait with
  // WaitSubscribed, refusal or trouble.
  Client(const BrokerSettings& broker, const std::string& filter, std::string password = "",
         std::string id = "test-central") {
    BrokerClient::Options options;
    options.client_id = std::move(id);
    BrokerClient::Handlers handlers;
    // Subscribes again whenever it is called, whatever the flag says, and keeps the request's id
    // so that the answer can be matched to it.
    handlers.connected = [this, filter](bool) { subscription_ = client_->Subscribe(filter, 1); };
    handlers.subscribed = [this](int id_, bool granted) {
      std::lock_guard lock(mutex_);
      if (id_ == subscription_) subscribed_ = granted;
      changed_.notify_all();
    };
    handlers.message = [this](const BrokerMessage& message) {
      // Each handler below changes what Wait looks at under mutex_ and then notifies, so a waiting
      // test sees the change without polling.
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
      changed_.notify_all();
    };
    handlers.disconnected = [this](const std::string& why, bool refused) {
      std::lock_guard lock(mutex_);
      // A refusal counts as trouble too, but other trouble leaves refusal_ alone. Both keep only
      // the latest reason.
      if (refused) refusal_ = why;
      trouble_ = why;
      changed_.notify_all();
    };
    client_ = std::make_unique<BrokerClient>(broker, std::move(password), options, handlers);
    std::string problem;
    // A non-fatal check, since GoogleTest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(client_->Start(problem)) << problem;
  }

  ~Client() { client_->Stop(); }  // before what its handlers touch goes
  // The handlers hold this object's address, so a copy would leave them working on the original.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // True once the broker has granted the subscription. A subscription that is turned down looks
  // the same as one not yet answered: false after the full 10 s.
  bool WaitSubscribed() {
    return Wait([&] { return subscribed_; }, 10s);
  }
  // Waits for the `count`th message on `topic` (from 1); its payload, or
  // nothing.
  std::optional<BrokerMessage> WaitFor(const std::string& topic, int count = 1,
                                       std::chrono::milliseconds limit = 10s) {
    // The condition fills this in while it holds the lock, and it is a copy, so the result stays
    // good when later messages make the vector move its elements.
    std::optional<BrokerMessage> found;
    Wait(
        [&] {
          // Counts from the first message ever kept, so one that came before the call is found at
          // once. With messages on topics A, B, A, asking for the 2nd on A gives the third
          // element. A count of 0 matches nothing and waits out the limit.
          int seen = 0;
          for (const BrokerMessage& message : messages_)
            if (message.topic == topic && ++seen == count) found = message;
          return found.has_value();
        },
        limit);
    return found;
  }
  // A look at this moment, without waiting: 0 means that none has come so far, so a test that
  // expects none has to give it time first.
  int Count(const std::string& topic) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                          [&](const BrokerMessage& m) { return m.topic == topic; }));
  }
  // Waits for the broker to turn the client away; "" when that has not happened within 10 s. The
  // lock is taken again for the copy because Wait has let go of its own.
  std::string refusal() {
    Wait([&] { return !refusal_.empty(); }, 10s);
    std::lock_guard lock(mutex_);
    return refusal_;
  }
  // Why the latest try to connect failed ("" when none failed within 10 s).
  std::string trouble() {
    Wait([&] { return !trouble_.empty(); }, 10s);
    std::lock_guard lock(mutex_);
    return trouble_;
  }
  int Publish(const BrokerPublication& publication) { return client_->Publish(publication); }
  BrokerClient& broker() { return *client_; }

 private:
  // Checks the condition under mutex_, first before any waiting and then after each notification,
  // and returns its last value, so a timeout gives false. The conditions read the members directly
  // and must not lock mutex_ themselves: it is not recursive, and Count() inside one would lock it
  // twice.
  template <typename Done>
  bool Wait(Done done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }
  // Declared first and so destroyed last, when the mutex and the vectors its handlers use are
  // already gone. That is why the destructor stops it explicitly.
  std::unique_ptr<BrokerClient> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BrokerMessage> messages_;
  int subscription_ = 0;
  bool subscribed_ = false;
  std::string refusal_;
  std::string trouble_;
};

// The set-up the tests share: a broker, the central system's client on it, and the files in
// work(). A test adjusts settings_ if it needs to, calls MakeDesk and then StartIntake, since the
// intake is built on the desk. It then publishes through central_ and plays the station through
// desk_.
class BrokerIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshTestFolder("ermolux_mqtt_intake");
    fs::create_directories(dir_ / "work" / "jobs");
    broker_ = std::make_unique<testing::MosquittoBroker>(dir_ / "broker");
    settings_.broker.host = "127.0.0.1";
    settings_.broker.port = broker_->port();
    settings_.station = "till-1";
    // With these settings the job files are named print.1, print.2 and so on, the names the tests
    // expect.
    folder_.multi = "true";
    folder_.defacto = "no";
    folder_.file = "print";
    folder_.location = (work() / "jobs").string() + "/";
    // Subscribed before an intake exists, so no message of the station's is missed. The filter
    // covers the whole station, so central_ also gets back the jobs and control requests it
    // publishes itself; the tests therefore look for messages by topic.
    central_ = std::make_unique<Client>(settings_.broker, "ermolux/till-1/#");
    ASSERT_TRUE(central_->WaitSubscribed());
  }
  // The intake goes first, while the broker and the desk it refers to are still there, and the
  // folder last, once nothing works in it. desk_ stays until the fixture itself is destroyed.
  void TearDown() override {
    intake_.reset();
    central_.reset();
    broker_.reset();
    fs::remove_all(dir_);
  }

  fs::path work() const { return dir_ / "work"; }
  // The desk as a station leaves it: printing into jobs/ once `printing`,
  // the ledger's ids known once `seeded`.
  void MakeDesk(bool printing = true, bool seeded = true) {
    // Replaces the desk of an earlier call, so an intake built on that one has to be reset before.
    // The journal and the ledger stay in work(), which is how a second call stands for a restart.
    // The ids are seeded before the activity is set, so a desk made printing knows them by then.
    desk_ = std::make_unique<JobIntake>((work() / JobIntake::kJournalFile).string());
    desk_->SetJobFolder(folder_);
    if (seeded) desk_->Seed(Ledger((work() / "ledger.log").string()));
    desk_->SetActivity(printing ? StationActivity::kReady : StationActivity::kStopped);
  }
  void StartIntake() {
    intake_ = std::make_unique<MqttIntake>(*desk_, settings_, "", work().string());
    ASSERT_TRUE(intake_->Start());
    // Connected and subscribed once its first status is there.
    ASSERT_TRUE(central_->WaitFor("ermolux/till-1/status"));
    std::this_thread::sleep_for(100ms);  // its subscriptions' answers
  }
  // The id travels as the last part of the topic and the time as the user property "created", left
  // out altogether when none is given. Nothing here waits for the job to arrive.
  int PublishJob(const std::string& id, const std::string& body,
                 std::optional<std::string> created = {}) {
    BrokerPublication job;
    job.topic = "ermolux/till-1/jobs/" + id;
    job.payload = body;
    if (created) job.user_properties = {{"created", *created}};
    return central_->Publish(job);
  }
  // The station's part: the job of `id` printed whole, as the ledger records it.
  void PrintJob(const std::string& id) {
    // The desk has to know the id already, and the job file has to be there still: the ledger's
    // identity of the job is made from its path, its stat data and its contents.
    const std::optional<IntakeReport> report = desk_->Find(id);
    ASSERT_TRUE(report);
    Ledger ledger((work() / "ledger.log").string());
    struct stat info {};
    ASSERT_EQ(::stat(report->job.c_str(), &info), 0);
    const JobIdentity identity = IdentityOf(report->job, info, Read(report->job));
    // The ledger is written to the end before the desk is told, because JobEnded is given the
    // ledger's record of this id, and it has to show the job as completed. Command number 1 is the
    // one sent and acknowledged.
    ledger.Started(identity, 1, id);
    ledger.Sending(identity.Key(), 1);
    ledger.Outcome(identity.Key(), 1, CommandOutcome::kAcknowledged);
    ledger.Completed(identity.Key(), false);
    desk_->JobStarted(id);
    desk_->JobEnded(id, *ledger.QueryById(id));
    // Last, since the identity needed the file. Afterwards Jobs() no longer lists it, so a test
    // can see whether a repeated id is written anew.
    fs::remove(report->job);
  }
  // Null JSON when the outcome has not come within 10 s. Earlier outcomes of an id stay counted,
  // so the answer to a second publish is asked for with count 2.
  Json Outcome(const std::string& id, int count = 1) {
    const auto message = central_->WaitFor("ermolux/till-1/outcomes/" + id, count);
    if (!message) return Json();
    return Json::parse(message->payload);
  }
  std::vector<std::string> Jobs() const { return SearchFiles((work() / "jobs" / "*").string()); }
  std::vector<std::string> Held() const {
    // A folder that does not exist counts as empty. Directory iteration has no set order, so the
    // names are sorted; the tests rely on that order being the one the jobs were held in.
    std::vector<std::string> names;
    if (fs::exists(work() / MqttIntake::kHeldFolder))
      for (const auto& entry : fs::directory_iterator(work() / MqttIntake::kHeldFolder))
        if (entry.path().filename().string()[0] != '.')  // not one still being written
          names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::unique_ptr<testing::MosquittoBroker> broker_;
  // Set max_age and the like before StartIntake, which hands these to the intake.
  MqttSettings settings_;
  Parameters folder_;
  std::unique_ptr<Client> central_;
  // Declared before intake_, which refers to it, so that it is also destroyed after it.
  std::unique_ptr<JobIntake> desk_;
  std::unique_ptr<MqttIntake> intake_;
};

TEST_F(BrokerIntake, AJobGoesIntoTheJobFolderAndItsOutcomeComesBackAsTheDesksReport) {
  MakeDesk();
  StartIntake();
  PublishJob("sale-1", kReceipt, FormatRfc3339(std::chrono::system_clock::now()));
  ASSERT_TRUE(testing::WaitUntil([&] { return desk_->Find("sale-1").has_value(); }, 10s));
  EXPECT_EQ(Jobs(), std::vector<std::string>{"print.1"});
  EXPECT_EQ(Read(work() / "jobs" / "print.1"), kReceipt);
  // The job is in the folder but not printed, and being written there is not an outcome yet.
  EXPECT_EQ(central_->Count("ermolux/till-1/outcomes/sale-1"), 0) << "no outcome before its end";
  PrintJob("sale-1");
  const Json outcome = Outcome("sale-1");
  // The payload has to be the desk's report of this id and nothing else; the two checks after it
  // pin down values that the desk and the message could otherwise get wrong together.
  EXPECT_EQ(outcome, ReportJson(*desk_->Find("sale-1")));
  EXPECT_EQ(outcome["outcome"], "printed");
  // The file's name alone, although the desk's own record holds the full path.
  EXPECT_EQ(outcome["job"], "print.1");
  const auto message = central_->WaitFor("ermolux/till-1/outcomes/sale-1");
  // A broker delivers at the lower of the publisher's and the subscriber's QoS. central_
  // subscribed with 1, so receiving 1 shows that the outcome was not published with 0.
  EXPECT_EQ(message->qos, 1);
}

TEST_F(BrokerIntake, TheSameIdTwiceIsWrittenOnceAndAnsweredEachTime) {
  MakeDesk();
  StartIntake();
  PublishJob("sale-2", kReceipt);
  ASSERT_TRUE(testing::WaitUntil([&] { return desk_->Find("sale-2").has_value(); }, 10s));
  PublishJob("sale-2", kReceipt);  // a publisher's retry while it waits
  // That something does not happen gives nothing to wait for, so the intake gets a fixed time in
  // which a second file would have appeared.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Jobs(), std::vector<std::string>{"print.1"});
  PrintJob("sale-2");
  EXPECT_EQ(Outcome("sale-2")["outcome"], "printed");
  PublishJob("sale-2", kReceipt);  // again after its end
  // The first outcome is still among the kept messages, so the answer to this publish is the
  // second. It has to equal the first, and no new file may appear.
  const Json again = Outcome("sale-2", 2);
  EXPECT_EQ(again, Outcome("sale-2", 1));
  EXPECT_TRUE(Jobs().empty());
}

TEST_F(BrokerIntake, JobsWaitInTheHeldFolderWhileTheStationIsNotPrintingAndPrintInTheirOrder) {
  MakeDesk(/*printing=*/false);
  StartIntake();
  PublishJob("first", kReceipt1);
  PublishJob("second", kReceipt2);
  ASSERT_TRUE(testing::WaitUntil([&] { return Held().size() == 2; }, 10s));
  EXPECT_TRUE(Jobs().empty());
  // A held file's name ends in the job's id, and what stands before it makes the names sort in the
  // order of arrival.
  EXPECT_NE(Held()[0].find("-first"), std::string::npos);
  EXPECT_NE(Held()[1].find("-second"), std::string::npos);
  // The status counts them.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        // Asking for the message whose number is the present count gives the latest status at
        // once. StartIntake has waited for the first one, so the count is at least 1 here.
        const auto status =
            central_->WaitFor("ermolux/till-1/status", central_->Count("ermolux/till-1/status"));
        return status && Json::parse(status->payload)["waiting"] == 2;
      },
      10s));
  PublishJob("first", kReceipt1);  // delivered again: held once
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Held().size(), 2u);

  desk_->SetActivity(StationActivity::kReady);
  // The jobs are checked once the held folder is empty, since they leave it for the job folder.
  ASSERT_TRUE(testing::WaitUntil([&] { return Held().empty(); }, 10s));
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"print.1", "print.2"}));
  // Shows the order, not just the number: the job held first, with its two payment lines, has
  // become print.1, and "second" is print.2.
  EXPECT_EQ(Read(work() / "jobs" / "print.1"), kReceipt1);
  EXPECT_EQ(desk_->Find("second")->job, (work() / "jobs" / "print.2").string());
}

TEST_F(BrokerIntake, HeldJobsAndOwedOutcomesOutliveARestart) {
  MakeDesk(/*printing=*/false);
  StartIntake();
  PublishJob("held-1", kReceipt1);
  ASSERT_TRUE(testing::WaitUntil([&] { return Held().size() == 1; }, 10s));
  // The intake has to go before MakeDesk replaces the desk it refers to. The broker and central_
  // run on, as they would when only the station restarts.
  intake_.reset();
  // A new program: the desk and the intake anew.
  MakeDesk(/*printing=*/true);
  StartIntake();
  ASSERT_TRUE(testing::WaitUntil([&] { return Jobs().size() == 1; }, 10s));
  EXPECT_TRUE(Held().empty());
  // Ended after another restart: the outcome is still published.
  intake_.reset();
  MakeDesk(/*printing=*/true);
  StartIntake();
  // The ledger has no entry for held-1 yet, so after this restart the id can be found only through
  // what else was kept in work().
  PrintJob("held-1");
  EXPECT_EQ(Outcome("held-1")["outcome"], "printed");
  // Noted as answered once the broker has the outcome.
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return Read(work() / MqttIntake::kAnswersFile).find("-held-1") != std::string::npos; },
      10s));
}

TEST_F(BrokerIntake, AnOwedOutcomeOfAJobTheStationNoLongerKnowsIsGivenUp) {
  // A line "+id" is an outcome owed and "-id" one dealt with, so only ghost-1 is still owed here.
  // The unnamed stream closes at the end of the statement, so the lines are on disk before the
  // intake starts. At its start the intake drops the settled pair, which the next check sees.
  std::ofstream(work() / MqttIntake::kAnswersFile) << "+ghost-1\n+ghost-2\n-ghost-2\n";
  MakeDesk(/*printing=*/false);
  StartIntake();
  std::this_thread::sleep_for(300ms);
  // Not printing: the ledger's ids may not be known yet, so it is still owed.
  EXPECT_EQ(Read(work() / MqttIntake::kAnswersFile), "+ghost-1\n");
  desk_->SetActivity(StationActivity::kReady);
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return Read(work() / MqttIntake::kAnswersFile) == "+ghost-1\n-ghost-1\n"; }, 10s))
      << Read(work() / MqttIntake::kAnswersFile);
  // Given up means only noted as done in the file: no outcome is made up for a job nobody knows.
  EXPECT_EQ(central_->Count("ermolux/till-1/outcomes/ghost-1"), 0);
}

TEST_F(BrokerIntake, AnOldJobIsAnsweredExpiredAndNeverWritten) {
  settings_.max_age = 30s;
  MakeDesk();
  StartIntake();
  // One second past the limit: 31 s old against a max_age of 30 s. The station is printing, so age
  // is the one thing that keeps this job from being written.
  PublishJob("late-1", kReceipt, FormatRfc3339(std::chrono::system_clock::now() - 31s));
  const Json outcome = Outcome("late-1");
  EXPECT_EQ(outcome["outcome"], "expired");
  EXPECT_TRUE(outcome["ended"].get<bool>());
  EXPECT_NE(outcome["detail"].get<std::string>().find("the limit is 30 s"), std::string::npos);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_TRUE(Held().empty());
}

TEST_F(BrokerIntake, AHeldJobExpiresWhileTheStationStaysStopped) {
  // Short enough to run out while the job is held. The job carries no "created" time, so this also
  // shows that a job without one still expires.
  settings_.max_age = 1s;
  MakeDesk(/*printing=*/false);
  StartIntake();
  PublishJob("held-2", kReceipt);
  const Json outcome = Outcome("held-2", 1);
  EXPECT_EQ(outcome["outcome"], "expired");
  // Its held copy goes just after the outcome is handed to the broker.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!Held().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(Held().empty());
  EXPECT_TRUE(Jobs().empty());
}

TEST_F(BrokerIntake, BeforeTheLedgerIsReadAHeldJobNeitherPrintsNorExpires) {
  settings_.max_age = 1s;
  // Differs from the test before in one thing, the ledger's ids not being seeded. Until they are,
  // the desk cannot tell whether the job was printed already, so calling it expired could be
  // untrue.
  MakeDesk(/*printing=*/false, /*seeded=*/false);
  StartIntake();
  PublishJob("held-3", kReceipt);
  ASSERT_TRUE(testing::WaitUntil([&] { return Held().size() == 1; }, 10s));
  // Longer than the 1 s limit, so an expiry would have shown by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(central_->Count("ermolux/till-1/outcomes/held-3"), 0);
  EXPECT_EQ(Held().size(), 1u);
}

// One row of the table below: the job as published and a part of the detail its answer has to
// contain. The name only labels a failure.
struct RefusedJob {
  const char* name;
  std::string id;
  std::string body;
  std::optional<std::string> created;
  std::string detail_part;
};

TEST_F(BrokerIntake, WhatCannotBeAJobIsAnsweredRefusedWithNothingWritten) {
  // The station is printing, so a job let through by mistake would show in the job folder at the
  // end.
  MakeDesk();
  StartIntake();
  const std::vector<RefusedJob> cases = {
      {"an id with a blank", "a b", "receipt", {}, "job id"},
      {"an id too long", std::string(129, 'a'), "receipt", {}, "job id"},
      {"no print file", "empty-1", "", {}, "no print file"},
      {"over 1 MB", "big-1", std::string(MqttIntake::kLargestJob + 1, ' '), {}, "larger than 1 MB"},
      {"a time that is none", "time-1", "receipt", "yesterday", "not an RFC 3339 time"},
      {"a time in the future", "time-2", "receipt", FormatRfc3339(std::chrono::system_clock::now() + 1h),
       "lies in the future"},
  };
  // Each row has its own id and so its own outcome topic, which lets Outcome wait for the first
  // message there. Even an id that is refused, such as "a b", is answered on the topic that
  // carries it.
  for (const RefusedJob& c : cases) {
    PublishJob(c.id, c.body, c.created);
    const Json outcome = Outcome(c.id);
    ASSERT_FALSE(outcome.is_null()) << c.name;
    EXPECT_EQ(outcome["outcome"], "refused") << c.name;
    EXPECT_NE(outcome["detail"].get<std::string>().find(c.detail_part), std::string::npos) << c.name;
  }
  EXPECT_TRUE(Jobs().empty());
  EXPECT_TRUE(Held().empty());
}

TEST_F(BrokerIntake, TheStatusIsRetainedFollowsTheDeskAndTurnsOfflineWhenTheStationLeaves) {
  MakeDesk();
  // Given to the desk as text; the status below has it as the number 41.
  desk_->SetCounter("41");
  StartIntake();
  auto last_status = [&] {
    const auto message =
        central_->WaitFor("ermolux/till-1/status", central_->Count("ermolux/till-1/status"));
    return message ? Json::parse(message->payload) : Json();
  };
  EXPECT_EQ(last_status(),
            (Json{{"station", "till-1"}, {"state", "ready"}, {"counter", 41}, {"waiting", 0}}));
  desk_->SetActivity(StationActivity::kPrinting);
  ASSERT_TRUE(testing::WaitUntil([&] { return last_status()["state"] == "printing"; }, 10s));
  // A newcomer gets the latest status at once: it is retained.
  Client newcomer(settings_.broker, "ermolux/+/status", "", "test-newcomer");
  const auto retained = newcomer.WaitFor("ermolux/till-1/status");
  ASSERT_TRUE(retained);
  // The broker sets this flag when it sends a stored message to a new subscription, so it shows
  // that this status was not merely published just then.
  EXPECT_TRUE(retained->retained);
  EXPECT_EQ(Json::parse(retained->payload)["state"], "printing");
  // The station leaves: the broker publishes its will.
  intake_->Stop();
  ASSERT_TRUE(testing::WaitUntil([&] { return last_status()["state"] == "offline"; }, 10s));
  // Compared whole: an offline status has neither a counter nor a number of waiting jobs.
  EXPECT_EQ(last_status(), (Json{{"station", "till-1"}, {"state", "offline"}}));
}

// ------------------------------------------------------------ a receipt open at the register

// The receipt a job left open: the job print.1 (sale-7), 4 commands
// acknowledged, the 5th in flight.
OpenReceipt OpenAt(const fs::path& work) {
  // Only a description: no such file is made. The job folder therefore stays empty, and a later
  // job can take the name print.1.
  return OpenReceipt{(work / "jobs" / "print.1").string(), "sale-7", 4, 5};
}

// A job that came while the receipt is open: answered at once with the
// receipt, nothing of it written or held, its id not kept.
void ExpectReceiptOpenAnswer(const Json& outcome, const std::string& id) {
  EXPECT_EQ(outcome["id"], id);
  EXPECT_EQ(outcome["outcome"], "receipt-open");
  EXPECT_TRUE(outcome["ended"].get<bool>());
  // The receipt's full path is cut to the file's name here too.
  EXPECT_EQ(outcome["receipt"],
            (Json{{"job", "print.1"}, {"id", "sale-7"}, {"acknowledged", 4}, {"in_flight", 5}}));
  EXPECT_NE(outcome["detail"].get<std::string>().find("(job print.1, id sale-7)"), std::string::npos)
      << outcome["detail"];
}

TEST_F(BrokerIntake, WhileAReceiptIsOpenTheStatusSaysSoAndAJobIsAnsweredWithItsIdLeftFree) {
  MakeDesk();
  StartIntake();
  auto last_status = [&] {
    const auto message =
        central_->WaitFor("ermolux/till-1/status", central_->Count("ermolux/till-1/status"));
    return message ? Json::parse(message->payload) : Json();
  };
  // The desk's activity stays ready, so the status has to put the open receipt above it.
  desk_->SetOpenReceipt(OpenAt(work()));
  ASSERT_TRUE(testing::WaitUntil([&] { return last_status()["state"] == "receipt-open"; }, 10s))
      << last_status();
  // No counter was set in this test, and the status then gives 0.
  EXPECT_EQ(last_status(),
            (Json{{"station", "till-1"},
                  {"state", "receipt-open"},
                  {"counter", 0},
                  {"waiting", 0},
                  {"receipt",
                   {{"job", "print.1"}, {"id", "sale-7"}, {"acknowledged", 4}, {"in_flight", 5}}}}));

  PublishJob("next-1", kReceipt, FormatRfc3339(std::chrono::system_clock::now()));
  ExpectReceiptOpenAnswer(Outcome("next-1"), "next-1");
  EXPECT_TRUE(Jobs().empty());
  EXPECT_TRUE(Held().empty());
  // Unlike an expired or printed job, this one must leave no trace at the desk, or the publisher's
  // retry under the same id would be taken for a repeat.
  EXPECT_FALSE(desk_->Find("next-1").has_value());
  EXPECT_EQ(Read(work() / MqttIntake::kAnswersFile).find("next-1"), std::string::npos)
      << "no outcome owed";

  // Resolved: the status is the station's again, and the same id prints.
  desk_->SetOpenReceipt(std::nullopt);
  ASSERT_TRUE(testing::WaitUntil([&] { return last_status()["state"] == "ready"; }, 10s))
      << last_status();
  EXPECT_FALSE(last_status().contains("receipt"));
  PublishJob("next-1", kReceipt, FormatRfc3339(std::chrono::system_clock::now()));
  ASSERT_TRUE(testing::WaitUntil([&] { return desk_->Find("next-1").has_value(); }, 10s));
  EXPECT_EQ(Jobs(), std::vector<std::string>{"print.1"});
  PrintJob("next-1");
  // The second on this topic: the first was the "receipt-open" answer.
  EXPECT_EQ(Outcome("next-1", 2)["outcome"], "printed");
}

// Held while the station was stopped, then the ledger shows a receipt open:
// the held job is answered too, and leaves the held folder.
TEST_F(BrokerIntake, AJobHeldBeforeTheOpenReceiptWasKnownIsAnsweredOnceItIs) {
  MakeDesk(/*printing=*/false);
  StartIntake();
  PublishJob("held-4", kReceipt);
  ASSERT_TRUE(testing::WaitUntil([&] { return Held().size() == 1; }, 10s));
  EXPECT_EQ(central_->Count("ermolux/till-1/outcomes/held-4"), 0);
  // Set before the desk becomes ready. The other way round, the held job could go into the job
  // folder in the moment between the two calls.
  desk_->SetOpenReceipt(OpenAt(work()));
  desk_->SetActivity(StationActivity::kReady);
  ExpectReceiptOpenAnswer(Outcome("held-4"), "held-4");
  ASSERT_TRUE(testing::WaitUntil([&] { return Held().empty(); }, 10s));
  EXPECT_TRUE(Jobs().empty());
}

// ------------------------------------------------------------ control

class RecordingStation : public StationControl {
 public:
  ControlResult Start() override { return Note("start", true); }
  ControlResult Stop() override { return Note("stop", true); }
  ControlResult ContinueOpenJob(std::optional<bool> in_flight_taken) override {
    // Three cases: taken, not taken, and not said. The last is the one request this station turns
    // down, so the tests can see a refusal passed on.
    if (in_flight_taken) return Note(*in_flight_taken ? "continue taken" : "continue not-taken", true);
    return Note("continue", false);
  }
  ControlResult ReceiptSettled() override { return Note("settled", true); }
  ControlResult ReceiptVoided() override { return Note("voided", true); }
  ControlResult XReport() override { return Note("x-report", true); }
  ControlResult ZReport() override { return Note("z-report", true); }
  // Returns a copy under the lock, as requests may still be coming in on another thread.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Notes the call whether or not it succeeds, so Calls() shows what reached the station and not
  // what it agreed to.
  ControlResult Note(const std::string& name, bool done) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    return {done, done ? "" : "no receipt is open"};
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(BrokerIntake, ControlRequestsReachTheStationAndAreAnsweredOnTheResponseTopic) {
  MakeDesk();
  RecordingStation station;
  desk_->SetStationControl(&station);
  StartIntake();
  auto ask = [&](const std::string& name, const std::string& correlation, bool retain = false,
                 std::optional<std::string> created = {}) {
    BrokerPublication request;
    request.topic = "ermolux/till-1/control/" + name;
    // Lies under central_'s filter, so the answers come back through the same client.
    request.response_topic = "ermolux/till-1/answers/test";
    request.correlation = correlation;
    request.retain = retain;
    if (created) request.user_properties = {{"created", *created}};
    central_->Publish(request);
  };
  const std::string answers = "ermolux/till-1/answers/test";
  ask("start", "c-1", false, FormatRfc3339(std::chrono::system_clock::now()));
  auto answer = central_->WaitFor(answers, 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->correlation, "c-1");
  EXPECT_EQ(Json::parse(answer->payload), (Json{{"control", "start"}, {"done", true}, {"detail", ""}}));

  // Sent without a payload, so the station is asked without a word on the command in flight and
  // refuses. Its own detail has to come through unchanged.
  ask("continue", "c-2");
  answer = central_->WaitFor(answers, 2);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->correlation, "c-2");
  EXPECT_EQ(Json::parse(answer->payload)["done"], false);
  EXPECT_EQ(Json::parse(answer->payload)["detail"], "no receipt is open");

  // A name that is no control request is still answered, but never reaches the station.
  ask("reboot", "c-3");
  answer = central_->WaitFor(answers, 3);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(answer->payload)["done"], false);

  ask("stop", "c-4", false, FormatRfc3339(std::chrono::system_clock::now() - 2h));  // made too long ago
  answer = central_->WaitFor(answers, 4);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(answer->payload)["done"], false);

  ask("settled", "c-5", /*retain=*/true);  // a retained request is never acted on
  ask("stop", "c-6");
  // The fifth answer belongs to c-6, so c-5 got none. Sending c-6 right behind it spares a wait
  // for something that should not come.
  answer = central_->WaitFor(answers, 5);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->correlation, "c-6");
  // Neither "reboot" nor "settled" is here, and "stop" stands once: c-4 was too old, so the entry
  // is c-6's.
  EXPECT_EQ(station.Calls(), (std::vector<std::string>{"start", "continue", "stop"}));
  // The station is a local of this test and goes before TearDown resets the intake, so the desk
  // must not keep its address.
  desk_->SetStationControl(nullptr);
}

// "continue" carries what the register's display shows of the command in
// flight; a word that is neither is not guessed at, and no other request
// takes one.
TEST_F(BrokerIntake, ContinueCarriesWhetherTheCommandInFlightWasTaken) {
  MakeDesk();
  RecordingStation station;
  desk_->SetStationControl(&station);
  StartIntake();
  struct WordCase {
    std::string request;
    std::string payload;
    bool done;
    std::string detail_part;
  };
  const std::vector<WordCase> cases = {
      {"continue", "taken", true, ""},
      {"continue", "not-taken", true, ""},
      {"continue", "perhaps", false, "taken, not-taken or nothing"},
      {"stop", "now", false, "takes no payload"},
  };
  const std::string answers = "ermolux/till-1/answers/words";
  // The answers share one topic, so the nth case waits for the nth answer. That works because each
  // request here is answered, done or not.
  int count = 0;
  for (const WordCase& c : cases) {
    BrokerPublication request;
    request.topic = "ermolux/till-1/control/" + c.request;
    request.payload = c.payload;
    request.response_topic = answers;
    request.correlation = "w-" + std::to_string(++count);
    central_->Publish(request);
    const auto answer = central_->WaitFor(answers, count);
    ASSERT_TRUE(answer) << c.request << " " << c.payload;
    const Json json = Json::parse(answer->payload);
    EXPECT_EQ(json["done"], c.done) << c.payload << ": " << answer->payload;
    // The empty part of the first two rows is found in any detail, so for those only "done" is
    // really checked.
    EXPECT_NE(json["detail"].get<std::string>().find(c.detail_part), std::string::npos)
        << answer->payload;
  }
  EXPECT_EQ(station.Calls(), (std::vector<std::string>{"continue taken", "continue not-taken"}));
  desk_->SetStationControl(nullptr);
}

// ------------------------------------------------------------ the client's credentials

TEST(BrokerClientCredentials, AWrongPasswordIsRefusedAndTheRightOneLetIn) {
  const fs::path dir = testing::FreshTestFolder("ermolux_mqtt_credentials");
  {
    // The inner block ends the clients and then the broker, in reverse order of declaration,
    // before the folder with its files is removed.
    testing::MosquittoBroker broker(dir, testing::BrokerSetup::Users({{"till-1", "right-pw-1"}}));
    BrokerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.user = "till-1";
    Client wrong(settings, "ermolux/#", "wrong-pw-1", "test-wrong");
    const std::string refusal = wrong.refusal();
    // Either wording is accepted, as which one comes depends on how the broker reports a failed
    // login.
    EXPECT_TRUE(refusal == "Not authorized" || refusal == "Bad user name or password") << refusal;
    EXPECT_FALSE(wrong.broker().connected());
    // No user and no password at all. The values are given by position, so a change in the order
    // of the settings' fields has to be followed here.
    Client nobody(BrokerSettings{false, "127.0.0.1", broker.port(), "", "", "", "", "", "ermolux"},
                  "ermolux/#", "", "test-nobody");
    EXPECT_FALSE(nobody.refusal().empty());
    Client right(settings, "ermolux/#", "right-pw-1", "test-right");
    EXPECT_TRUE(right.WaitSubscribed());
  }
  fs::remove_all(dir);
}

TEST(BrokerClientCredentials, TlsWithTheChainsAuthorityAndAClientCertificate) {
  const fs::path dir = testing::FreshTestFolder("ermolux_mqtt_tls");
  {
    testing::MosquittoBroker broker(dir, testing::BrokerSetup::Tls());
    BrokerSettings settings;
    ASSERT_TRUE(ParseBrokerAddress(broker.url(), settings));
    settings.ca = broker.Path("ca.crt");
    settings.cert = broker.Path("client.crt");
    settings.key = broker.Path("client.key");
    Client with_certificate(settings, "ermolux/#", "", "test-tls");
    EXPECT_TRUE(with_certificate.WaitSubscribed());

    // Without a client certificate the broker lets nobody in.
    BrokerSettings bare = settings;
    bare.cert.clear();
    bare.key.clear();
    Client without(bare, "ermolux/#", "", "test-bare");
    // Asks for trouble and not for a refusal, since a connection that fails over its certificates
    // need not get as far as an MQTT answer.
    EXPECT_FALSE(without.trouble().empty());
    EXPECT_FALSE(without.broker().connected());

    // An authority that did not sign the broker's certificate: no connection.
    BrokerSettings stranger = settings;
    // A readable certificate, but not the one that signed the broker's, so it is the verification
    // that fails and not the loading of the file.
    stranger.ca = broker.Path("client.crt");
    Client other(stranger, "ermolux/#", "", "test-stranger");
    EXPECT_FALSE(other.trouble().empty());
    EXPECT_FALSE(other.broker().connected());

    // TLS files that cannot be read: nothing starts.
    BrokerSettings missing = settings;
    missing.ca = (dir / "missing.crt").string();
    // Made directly, because the Client above expects its Start to succeed. This failure is
    // reported by Start itself, through its result and the problem text, with no connection tried.
    BrokerClient client(missing, "", {"test-missing", 0, 30, 0, std::nullopt}, {});
    std::string problem;
    EXPECT_FALSE(client.Start(problem));
    EXPECT_NE(problem.find("TLS files"), std::string::npos) << "[" << problem << "]";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ermolux
