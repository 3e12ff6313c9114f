// The ledger between a job and the device link: a CommandSender that numbers
// the job's commands, writes "sending N" before each one goes out and its
// outcome after, and, when a job continues after an interruption, answers
// the commands the register already had from the ledger instead of sending
// them again.
//
// Use for one job (print-manager mode and the unattended job alike):
//   JobIdentity id = IdentityOf(path, file.info, file.bytes);
//   LedgerJob known = ledger.Query(id);            // kUnknown: a new job
//   ledger.Started(id, -1);                         // or, to continue:
//                                                   //   ledger.Resumed(key, known.next_command)
//   LedgerSender sender(link, ledger, id.Key(), known_or_nullptr);
//   ... the interpreter sends the job through `sender` ...
//   sender.Lost() ? ledger.Interrupted(key, why)
//                 : ledger.Completed(key, !sender.AllAcknowledged());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/command_sender.h"
#include "ledger/failed_folder.h"
#include "ledger/ledger.h"

namespace ermolux {

class LedgerSender : public CommandSender {
 public:
  // The link's LastError for an exchange without an answer; the job goes on.
  static constexpr std::int16_t kNoAnswer = ermolux::kNoAnswer;

  // `resume`: a job left open between two commands (CanContinue()); its
  // commands before `resume->next_command` are not sent again, and each
  // gives the outcome the ledger holds for it (0, the refusal's number, or
  // kNoAnswer), so the interpreter takes the same path as the first time.
  LedgerSender(CommandSender& link, Ledger& ledger, std::string key, const LedgerJob* resume = nullptr);

  // Sends through the link and records the outcome: 0 acknowledged, > 0
  // refused, kNoAnswer unanswered. Any other failure of the link (the port
  // or the device gone) leaves the command in flight in the ledger and stops
  // the job: later calls send nothing and repeat that failure.
  void SendCommand(const std::string& command, std::string& answer, std::int16_t silent) override;
  std::int16_t LastError() const override { return last_error_; }

  // Commands numbered so far (replayed ones included).
  int commands() const { return count_; }
  // True when every command of this job was acknowledged, replayed ones included.
  bool AllAcknowledged() const { return failures_.empty() && !lost_; }
  // The link failed: the job stopped at command `lost_at()` (in flight).
  bool Lost() const { return lost_; }
  int lost_at() const { return lost_at_; }
  // The refused and unanswered commands, for the log and the note in failed/
  // (texts left empty for the caller to fill from the error table).
  const std::vector<NoteCommand>& failures() const { return failures_; }

 private:
  CommandSender& link_;
  Ledger& ledger_;
  std::string key_;
  int resume_from_ = 1;
  LedgerJob resumed_;
  int count_ = 0;
  std::int16_t last_error_ = 0;
  bool lost_ = false;
  int lost_at_ = 0;
  std::vector<NoteCommand> failures_;
};

}  // namespace ermolux
