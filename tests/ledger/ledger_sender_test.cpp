// The ledger between a job and the link: every command numbered and
// recorded as it goes, a lost device stopping the job with the command in
// flight, and a continued job that sends nothing twice.
#include "ledger/ledger_sender.h"
#include "ledger/ledger_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger_files.h"
#include "support/recording_link.h"

namespace ermolux {
namespace {

using testing::Scratch;

// Builds an equal identity on each call, so Job().Key() names the same job for the ledger, the
// sender and the later query without a shared object.
JobIdentity Job() {
  JobIdentity identity;
  identity.path = "print.1";
  identity.size = 40;
  identity.inode = 7;
  identity.sha256 = Sha256Hex("job");
  return identity;
}

// Runs `commands` through the sender as the interpreter would; gives the
// LastError after each.
std::vector<int> SendAll(LedgerSender& sender, const std::vector<std::string>& commands) {
  // LastError is read straight after each command, because the next one replaces it. The loop goes
  // on after a lost device, so a test also sees what the sender does with commands it must hold
  // back.
  std::vector<int> errors;
  for (const auto& command : commands) {
    std::string answer;
    sender.SendCommand(command, answer, 0);
    errors.push_back(sender.LastError());
  }
  return errors;
}

// Ledger numbers count from 1 along this list: KX120R2A is command 2, KXST is command 4 and
// KX1919T1 is command 5.
const std::vector<std::string> kReceipt = {"KX2* ", "KX120R2A", "KX350R1B", "KXST", "KX1919T1"};

TEST(LedgerSender, EveryOutcomeIsRecordedAsItComes) {
  Scratch dir;
  Ledger ledger(dir.Path(Ledger::kFileName));
  ledger.Started(Job(), -1);
  testing::RecordingLink link;
  // The link fails these two by their text: error 6 counts as a refusal, kNoAnswer (-4 below) as
  // no answer. Neither stops the job, so all five commands still reach the link.
  link.error_for["KX120R2A"] = 6;
  link.error_for["KXST"] = LedgerSender::kNoAnswer;
  LedgerSender sender(link, ledger, Job().Key());
  EXPECT_EQ(SendAll(sender, kReceipt), (std::vector<int>{0, 6, 0, -4, 0}));
  EXPECT_EQ(link.Commands(), kReceipt);
  EXPECT_FALSE(sender.AllAcknowledged());
  EXPECT_FALSE(sender.Lost());
  ASSERT_EQ(sender.failures().size(), 2u);
  EXPECT_EQ(sender.failures()[0].number, 2);
  EXPECT_TRUE(sender.failures()[0].refused);
  EXPECT_EQ(sender.failures()[0].error, 6);
  EXPECT_EQ(sender.failures()[0].command, "KX120R2A");
  EXPECT_EQ(sender.failures()[1].number, 4);
  EXPECT_FALSE(sender.failures()[1].refused);
  // The flag is true here because two commands failed, and it comes back from the file as
  // "printed-with-failures".
  ledger.Completed(Job().Key(), !sender.AllAcknowledged());

  Ledger reopened(dir.Path(Ledger::kFileName));
  LedgerJob job = reopened.Query(Job());
  EXPECT_EQ(job.status, LedgerStatus::kCompleted);
  EXPECT_EQ(job.end_detail, "printed-with-failures");
  // Five commands less the refused 2 and the unanswered 4 leave 1, 3 and 5.
  EXPECT_EQ(job.acknowledged, 3);
  ASSERT_EQ(job.refused.size(), 1u);
  EXPECT_EQ(job.refused[0].error, 6);
  ASSERT_EQ(job.unanswered.size(), 1u);
  EXPECT_EQ(job.unanswered[0].command, 4);
  // The line end directly after the number shows that this record has no "ack" field: command 4
  // was never answered, so command 5 had no acknowledgement to carry.
  const std::string text = dir.Read(Ledger::kFileName);
  EXPECT_NE(text.find("\tsending\t" + Job().Key() + "\tcommand=5\n"), std::string::npos) << text;
}

TEST(LedgerSender, LostDeviceStopsTheJobWithTheCommandInFlight) {
  Scratch dir;
  Ledger ledger(dir.Path(Ledger::kFileName));
  ledger.Started(Job(), 5);
  testing::RecordingLink link;
  // Errors are handed out in sending order, so the third command meets the lost device.
  link.errors = {0, 0, -1};
  LedgerSender sender(link, ledger, Job().Key());
  // Commands 4 and 5 report the same -1 as command 3, but the link below has seen only three
  // commands.
  EXPECT_EQ(SendAll(sender, kReceipt), (std::vector<int>{0, 0, -1, -1, -1}));
  EXPECT_EQ(link.Commands(), (std::vector<std::string>{"KX2* ", "KX120R2A", "KX350R1B"}));
  EXPECT_TRUE(sender.Lost());
  EXPECT_EQ(sender.lost_at(), 3);
  EXPECT_FALSE(sender.AllAcknowledged());
  LedgerJob job = ledger.Query(Job());
  // Command 3 was recorded as being sent and has no outcome. The register may have taken it, so
  // continuing could key it twice.
  EXPECT_EQ(job.in_flight, 3);
  EXPECT_EQ(job.acknowledged, 2);
  EXPECT_FALSE(job.CanContinue());
}

// A device already gone when a command was due: its bytes never left, so the
// register cannot have it and the job may go on from it.
TEST(LedgerSender, DeviceGoneBeforeTheBytesLeftLeavesNothingInFlight) {
  Scratch dir;
  Ledger ledger(dir.Path(Ledger::kFileName));
  ledger.Started(Job(), 5);
  testing::RecordingLink link;
  // The link reports that the third command was never sent. The loss still stops the job at 3, but
  // it must not count as in flight.
  link.errors = {0, 0, testing::RecordingLink::kUnsentError};
  LedgerSender sender(link, ledger, Job().Key());
  EXPECT_EQ(SendAll(sender, kReceipt), (std::vector<int>{0, 0, -5, -5, -5}));
  EXPECT_TRUE(sender.Lost());
  EXPECT_EQ(sender.lost_at(), 3);
  LedgerJob job = ledger.Query(Job());
  EXPECT_EQ(job.in_flight, 0);
  EXPECT_EQ(job.acknowledged, 2);
  // The job goes on with command 3 itself, the one that stayed behind.
  EXPECT_EQ(job.next_command, 3);
  EXPECT_TRUE(job.CanContinue());
}

TEST(LedgerSender, ContinuedJobSendsNothingTwiceAndReplaysOutcomes) {
  Scratch dir;
  const std::string key = Job().Key();
  {
    // The inner scope ends this ledger before the next one opens the file, so what follows rests
    // on the records alone.
    Ledger ledger(dir.Path(Ledger::kFileName));
    ledger.Started(Job(), -1);
    testing::RecordingLink link;
    link.errors = {0, 6, 0};
    LedgerSender sender(link, ledger, key);
    SendAll(sender, {"KX2* ", "KX120R2A", "KX350R1B"});
    ledger.Interrupted(key, "device gone");  // the process ends between commands 3 and 4
  }
  Ledger ledger(dir.Path(Ledger::kFileName));
  LedgerJob known = ledger.Query(Job());
  ASSERT_TRUE(known.CanContinue());
  // A refusal is an outcome too: commands 1 to 3 are all decided and 4 is the first one due.
  ASSERT_EQ(known.next_command, 4);
  ledger.Resumed(key, known.next_command);
  testing::RecordingLink link;
  // With the known job the sender answers commands 1 to 3 from the ledger (0, 6, 0) and passes
  // only 4 and 5 to the link. The caller can therefore run the whole list from its start.
  LedgerSender sender(link, ledger, key, &known);
  EXPECT_EQ(SendAll(sender, kReceipt), (std::vector<int>{0, 6, 0, 0, 0}));
  EXPECT_EQ(link.Commands(), (std::vector<std::string>{"KXST", "KX1919T1"}));
  ASSERT_EQ(sender.failures().size(), 1u);
  EXPECT_EQ(sender.failures()[0].number, 2);
  EXPECT_FALSE(sender.AllAcknowledged());
  ledger.Completed(key, !sender.AllAcknowledged());
  LedgerJob job = Ledger(dir.Path(Ledger::kFileName)).Query(Job());
  EXPECT_EQ(job.status, LedgerStatus::kCompleted);
  // Commands 1 and 3 come from the first run, 4 and 5 from this one. Refused command 2 is not
  // counted but still moves the next number on to 6.
  EXPECT_EQ(job.acknowledged, 4);
  EXPECT_EQ(job.next_command, 6);
}

}  // namespace
}  // namespace ermolux

namespace ermolux {
namespace {

// The question is made from the job's fields alone, so the job is filled in by hand and changed
// step by step without a ledger file.
TEST(OpenJobQuestionTest, ContinueOnlyBetweenTwoCommands) {
  LedgerJob job;
  job.status = LedgerStatus::kOpen;
  job.identity.path = "/srv/jobs/print.1";
  job.acknowledged = 4;
  job.next_command = 5;
  OpenJobQuestion between = AskAboutOpenJob(job);
  EXPECT_TRUE(between.offers_continue);
  EXPECT_EQ(between.text,
            "Η εκτύπωση του αρχείου [/srv/jobs/print.1] διακόπηκε.\r"
            "Η ταμειακή επιβεβαίωσε 4 εντολές της εργασίας.\r"
            "Η απόδειξη έχει μείνει ανοιχτή στην ταμειακή.\r\r"
            "OK: συνέχεια με την εντολή 5\r"
            "Cancel: η εργασία μπαίνει στην άκρη (αντίγραφο στο failed)");

  // One command in flight is enough to withdraw the offer. The text then names the command, so
  // that the operator can compare it with the register's display.
  job.in_flight = 5;
  OpenJobQuestion in_flight = AskAboutOpenJob(job, "KX120R2");
  EXPECT_FALSE(in_flight.offers_continue);
  EXPECT_NE(in_flight.text.find("Η απάντηση στην εντολή 5 (KX120R2) χάθηκε"), std::string::npos) << in_flight.text;
  EXPECT_EQ(in_flight.text.find("OK: συνέχεια"), std::string::npos);

  // In-flight is cleared again so that only the restart of the computer can deny the offer. One
  // acknowledged command also needs the singular noun in the Greek text.
  job.in_flight = 0;
  job.same_boot = false;
  job.acknowledged = 1;
  OpenJobQuestion rebooted = AskAboutOpenJob(job);
  EXPECT_FALSE(rebooted.offers_continue);
  EXPECT_NE(rebooted.text.find("επιβεβαίωσε 1 εντολή της"), std::string::npos) << rebooted.text;
  EXPECT_NE(rebooted.text.find("Ο υπολογιστής ξεκίνησε ξανά"), std::string::npos) << rebooted.text;
}

}  // namespace
}  // namespace ermolux
