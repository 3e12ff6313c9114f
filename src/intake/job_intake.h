// The desk between the station and callers on another thread (the HTTP
// intake): a caller hands in a print file under a job id of its own; the desk
// puts it into the job folder as a host application would (whole, under the
// next free job name) only while the station is printing, and tells the
// caller how the job ended as the ledger records it. A job id is printed at
// most once: a repeated id gets the first job's report, also after a restart
// (the ledger holds the ids of the jobs it started; the desk's own journal,
// "intake.log", holds the ids of jobs handed in and not yet started).
//
// A caller may also say when its job was made and how old it may be when it
// is put into the job folder: an older one is answered "expired" and never
// written (a late receipt is never printed by surprise). And a caller may ask
// the station itself to start, stop or resolve an open receipt, through the
// StationControl that the station lends the desk.
//
// The station calls the "station's side" from its own thread, the callers
// the "caller's side" from theirs; every call takes the desk's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/edition.h"
#include "common/station_metrics.h"
#include "intake/body_check.h"
#include "intake/station_control.h"
#include "settings/parameters.h"
#include "jobfolder/handed_in_jobs.h"
#include "ledger/ledger.h"
#include "station/station_activity.h"

namespace ermolux {

// One refused or unanswered command of a job.
struct IntakeFailure {
  int command = 0;       // its number in the job, from 1
  bool refused = false;  // refused by the register; otherwise unanswered
  int error = 0;         // the register's error number when refused
  std::string text;      // what the operator is told (UTF-8, Greek)
  int answers = 0;       // above 1: acknowledged that many times, possibly keyed twice
  std::string item;      // the command as the register prints it (UTF-8); empty when unknown
};

// How a handed-in job stands.
struct IntakeReport {
  std::string id;
  // "queued", "printing", "printed", "printed with failures", "set aside",
  // "interrupted", "refused" or "expired".
  std::string outcome;
  bool ended = false;    // the ledger recorded its end (interrupted counts)
  std::string job;       // the job file's path
  int acknowledged = 0;  // commands the register acknowledged
  std::vector<IntakeFailure> failures;
  std::string detail;           // why it was set aside or refused
  long long milliseconds = -1;  // from its first to its last record; -1 unknown
  std::string sha256;           // of the print file handed in (lowercase hex)
  bool receipt_open = false;    // printed, its own file leaving the receipt open at the register
  // When it was handed in or, once the ledger recorded its start, when it
  // started (in milliseconds): the order in which jobs are listed.
  std::chrono::system_clock::time_point received{};
};

// A receipt the register holds open from a job that did not end: while there
// is one the station takes no new job until the operator resolves it.
struct OpenReceipt {
  std::string job;       // the job file's path
  std::string id;        // the caller's job id ("" for a job from the folder)
  int acknowledged = 0;  // commands of it the register acknowledged
  // The command sent last whose fate is unknown (the register may or may
  // not have taken it): the operator says which, from the register's
  // display, before the job may go on; 0 for none.
  int in_flight = 0;
  // The last command the register acknowledged (0: none), and the two
  // commands' texts as the register would print them (UTF-8; "" when the
  // job's file no longer gives them).
  int last_acknowledged = 0;
  std::string last_acknowledged_text{};
  std::string in_flight_text{};
  // The job has a next command and may go on from it (with the operator's
  // word on a command in flight); otherwise only "settled" resolves it.
  bool can_continue = false;
  // What the operator is told of it (UTF-8 Greek, lines ended by "\n").
  std::string text{};
};

// A job the station ran, from any source (the job folder, a caller of the
// desk), as the station page lists it.
struct RecentJob {
  std::uint64_t sequence = 0;  // grows with every job listed (or listed again)
  std::string key;             // the job's key in the ledger
  IntakeReport report;         // `id` "" for a job from the folder; `received`: its start
  int planned = -1;            // the commands of its plan; -1 unknown
};

// What the station shows of itself beside its state: where the register is
// and which family it is (param.ini's texts as the window shows them).
struct StationInfo {
  std::string port;
  std::string register_family;
};

// The state callers are told: the station's activity by name, or
// "receipt-open" while a receipt is open.
inline constexpr const char* kReceiptOpenState = "receipt-open";

// The report of a job that the ledger knows.
IntakeReport ReportFromLedger(const std::string& id, const LedgerJob& job);

// A caller's job id: 1 to 128 characters of letters, digits and "-_.:".
bool IsUsableJobId(std::string_view id);

// When a caller's job was made, and the oldest it may be when the desk would
// put it into the job folder.
struct Freshness {
  std::chrono::system_clock::time_point created;
  std::chrono::seconds max_age{60};
};

class JobIntake : public HandedInJobs {
 public:
  static constexpr const char* kJournalFile = "intake.log";

  // Reads the journal at `journal_path` (a missing one is empty): a job
  // handed in before a restart and still waiting in the job folder keeps its id.
  // `edition` reads the bodies as the station reads job files; `metrics`
  // (may be null) is told how each job handed in ended.
  explicit JobIntake(std::string journal_path, Edition edition = Edition::General,
                     StationMetrics* metrics = nullptr);
  JobIntake(const JobIntake&) = delete;
  JobIntake& operator=(const JobIntake&) = delete;

  // ---- the station's side ----
  void SetActivity(StationActivity activity) override;
  void SetCounter(const std::string& counter) override;
  // Print-manager mode's settings of the latest tick: where jobs go.
  void SetJobFolder(const Parameters& settings) override;
  // The jobs that the ledger started under a caller's id, and the recent jobs
  // of every source.
  void Seed(const Ledger& ledger);
  // The caller's id of the job file at `path` ("" for a job that no caller
  // handed in, or one whose bytes have changed since).
  std::string JobIdFor(const std::string& path) override;
  void JobStarted(const std::string& id) override;
  // The ledger's record of the job after its run (or after the operator
  // settled its receipt); a job that did not end (its file stays for the next
  // tick) keeps waiting. With `id` "" a job from the folder: only listed
  // among the recent jobs.
  void JobEnded(const std::string& id, const LedgerJob& job) override;
  // The settings the window shows: the port and the register family.
  void SetStationInfo(const StationInfo& info);
  // A receipt left open by a job that did not end, or none (nothing).
  void SetOpenReceipt(std::optional<OpenReceipt> receipt);

  // ---- the caller's side ----
  enum class Admission {
    kAccepted,     // put into the job folder
    kKnown,        // the id was handed in before: its report, nothing written
    kConflict,     // the id was handed in before with other bytes: the first job's report
    kRefusedBody,  // the job check refused the body: see `verdict`, nothing written
    kUnavailable,  // the station is not printing (or a receipt is open): nothing written
    kFolderFull,   // no free job name: nothing written
    kFailed,       // the file could not be written: nothing written
  };
  struct Submission {
    Admission admission = Admission::kFailed;
    IntakeReport report;
    StationActivity activity = StationActivity::kStarting;
    std::optional<OpenReceipt> open_receipt;
    std::string detail;
    BodyVerdict verdict;
  };
  Submission Submit(const std::string& id, const std::string& body);
  // The same for a job made at `freshness.created`. A job older than its
  // max_age is never written: it gets the report "expired" (ended), which
  // its id keeps, so that it is answered kKnown with that report from then
  // on; the first answer is kKnown too. A known id is answered as above
  // whatever its age. While the station has not yet told the desk the ids
  // its ledger holds (Seed), a job that is not printing is unavailable
  // rather than expired: it may be one printed before.
  Submission Submit(const std::string& id, const std::string& body, const Freshness& freshness);
  // Waits until the job of `id` has ended or `limit` has passed; its report
  // then, or nothing for an id never handed in.
  std::optional<IntakeReport> Await(const std::string& id, std::chrono::milliseconds limit);
  std::optional<IntakeReport> Find(const std::string& id) const;

  struct Status {
    StationActivity activity = StationActivity::kStarting;
    std::string counter;
    int waiting = 0;  // jobs handed in and not yet ended
    std::optional<OpenReceipt> open_receipt;
    // The state callers are told ("ready", "receipt-open", ...).
    std::string State() const { return open_receipt ? kReceiptOpenState : ActivityName(activity); }
    // Whether a job handed in now would be taken.
    bool Printing() const {
      return !open_receipt &&
             (activity == StationActivity::kReady || activity == StationActivity::kPrinting);
    }
  };
  Status CurrentStatus() const;

  // The jobs handed in after `since` (by the time they were handed in), the
  // oldest first, at most `limit` of them unless more were handed in at the
  // very time of the last one (a page never splits them); `more` tells that
  // later ones remain.
  struct JobsPage {
    std::vector<IntakeReport> jobs;
    bool more = false;
  };
  JobsPage JobsSince(std::chrono::system_clock::time_point since, std::size_t limit) const;

  // `listener` is called (on the station's or a caller's thread, without the
  // desk's lock) after each change of a job's report and at Close.
  void SetListener(std::function<void()> listener);

  // A number that grows with every change of a report, the activity or the
  // counter. Waits until it differs from `seen` or `limit` has passed, and
  // returns it.
  std::uint64_t WaitForChange(std::uint64_t seen, std::chrono::milliseconds limit) const;

  // Passes a caller's request to the station; not done, with the reason,
  // while the station lends the desk no StationControl. One log line tells
  // the request, what came of it and `caller` (who asked; "" unnamed).
  ControlResult Control(ControlRequest request, const ControlOptions& options = {},
                        const std::string& caller = "");

  // The jobs the station ran lately, of every source, the latest first: at
  // most kRecentJobs, and only those listed after `after` (a sequence).
  static constexpr std::size_t kRecentJobs = 50;
  std::vector<RecentJob> RecentJobs(std::uint64_t after = 0) const;
  // The sequence of the latest job listed (0: none).
  std::uint64_t RecentSequence() const;
  StationInfo Info() const;
  Edition edition() const { return edition_; }
  // The station's side: what Control reaches (null: nothing). The station
  // sets it before callers start and clears it before it goes.
  void SetStationControl(StationControl* control);

  // The program is ending: every Await returns at once from now on.
  void Close();

 private:
  struct Waiting {
    std::string path;
    std::string sha256;
  };
  // Writes `body` under a free job name and notes it in the journal; its
  // path, or nothing when no name is free. Throws Failure when it cannot.
  std::optional<std::string> PutIntoFolder(const std::string& id, const std::string& body,
                                           const std::string& sha256);
  bool TakingJobs() const;  // with the lock held
  // Wakes every waiter and the listener after a change (without the lock).
  void Notify();
  Submission Submit(const std::string& id, const std::string& body, const Freshness* freshness);
  void AppendJournal(const std::string& id, const Waiting& waiting);
  // Lists the job among the recent ones (with the lock held).
  void ListRecent(const std::string& id, const LedgerJob& job);
  void LoadJournal();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string journal_path_;
  Edition edition_;
  StationMetrics* metrics_;
  std::function<void()> listener_;
  std::optional<OpenReceipt> open_receipt_;
  StationActivity activity_ = StationActivity::kStarting;
  std::string counter_ = "0";
  std::optional<Parameters> folder_;
  std::map<std::string, IntakeReport> reports_;  // by id
  std::map<std::string, Waiting> waiting_;       // by id: handed in, not ended
  unsigned sequence_ = 0;                        // for names of "*." patterns
  bool closed_ = false;
  bool seeded_ = false;           // the ledger's ids are known (Seed)
  bool expired_ = false;          // the last screening answered "expired"
  std::uint64_t generation_ = 0;  // see WaitForChange
  StationControl* control_ = nullptr;
  std::vector<RecentJob> recent_;  // the latest first
  std::uint64_t recent_sequence_ = 0;
  StationInfo info_;
};

}  // namespace ermolux
