// The job ledger: an append-only file in the working folder ("ledger.log")
// that records, for every job, who it is, each command's outcome as it comes
// and how the job ended, so that a receipt is printed whole and once, or kept
// and reported, across crashes, power cuts and vanished devices.
//
// The file is text, one record a line, fields separated by tabs, readable
// with `less`:
//
//   2026-12-13T22:05:01.123Z  started       9f2c...  path=/srv/jobs/print.1  size=312
//                             mtime=1765663500.123456789  inode=1311  sha256=<64 hex>
//                             commands=14  boot=<boot id>  [id=<caller's job id>]
//                             [plan=<16 hex digits: the hash of the job's commands>]
//                             [line=<the unattended job's command line>]
//   2026-12-13T22:05:01.124Z  sending       9f2c...  command=1
//   2026-12-13T22:05:01.160Z  sending       9f2c...  command=2  ack=1
//   ...                       acknowledged  9f2c...  command=4  [answers=2]
//   ...                       refused       9f2c...  command=5  error=6  [item=<text>]
//   ...                       unanswered    9f2c...  command=6  [item=<text>]
//   ...                       unsent        9f2c...  command=7
//   ...                       interrupted   9f2c...  reason=<text>
//   ...                       resumed       9f2c...  command=7
//   ...                       completed     9f2c...  outcome=printed | printed-with-failures  [ack=14]
//   ...                       set-aside     9f2c...  reason=<text>
//   ...                       voided        9f2c...  by=operator
//   ...                       ended         9f2c...  end=printed | printed-with-failures | set-aside
//                             [id=<caller's job id>]
//
// The first field is the time in UTC, the second the record's kind, the third
// the job's key (16 hex digits, from its identity; see JobIdentity::Key).
// Values escape the tab, the line end, other control bytes and the backslash
// as \xHH; other bytes (UTF-8 among them) stay as they are. Commands are
// numbered from 1 in the order the job sends them.
//
// "answers" above 1: the command was written again and the register answered
// more than one write, so it may have keyed the command twice; the job is
// then printed with failures, never printed whole.
//
// One write a command. The acknowledgement of a command is not a record of
// its own when the job goes on: it rides on the next command's "sending"
// record, or on "completed", as the field "ack" (the acknowledged command's
// number). An "acknowledged" record stands alone only where nothing follows
// at once. Ledgers written before "ack" existed read as they always did.
//
// Each record is written with one write() on a descriptor opened with
// O_APPEND, so a killed process leaves every record it wrote, whole. The
// "started" record and the end records ("completed", "set-aside",
// "interrupted") are followed by fdatasync, so a power cut leaves no doubt
// about either. Command records are not synced (that would cost a disk flush
// a command); see "After a power cut" below.
//
// In flight or between two commands. Before a command goes to the device the
// station writes "sending N"; after the exchange, the command's outcome
// ("acknowledged", "refused", "unanswered"), or "unsent" when the device
// failed before any byte of it left (the command never reached the register).
// On a restart, replaying the job's records tells the two cases apart:
//   - the last command record is an outcome or "unsent" (or there is none):
//     the interruption fell between two commands; the register still holds
//     an open receipt with exactly the acknowledged commands, and the job may
//     continue with `next_command`.
//   - the last command record is "sending N" with no outcome: command N was
//     in flight; whether the register carried it out is unknown, so the job
//     may only be set aside, naming command N.
// A kill between "sending N" and the write of command N counts as in flight
// too: the ledger cannot know that nothing left, and guessing would risk
// printing an item twice.
//
// After a power cut. The "started" record carries the kernel's boot id. A job
// left open by an earlier boot with no end record may have lost its last
// command records (they were not synced): it is never offered for
// continuing, and its receipt counts as open at the register (unless its
// plan opens none), whatever its command records say, until the operator
// settles it.
//
// Rotation. At open, and whenever the full records grow beyond kRotateAbove,
// the records of jobs whose last record is older than the keeping time (90
// days by default) are removed, and the oldest jobs, while the full records
// are beyond kRotateTo, shrink to one short "ended" record each (its time
// is the job's last record's): its key and how it ended, so that a job run
// again is recognised for the whole keeping time, however many jobs came
// after it. The rest is written to a temporary file, short records first,
// and renamed over the ledger. Short records do not count toward the size
// that starts a rotation; they go only with age (at 2,000 jobs a day and 90
// days, about 180,000 records of some 60 bytes: 11 MB beside the 4 MB of
// full records). Only whole jobs that ended with their receipt closed
// shrink or go; a job still open, or one that left a receipt open at the
// register, is never forgotten. Nothing is removed by age on a clock
// that is not to be trusted: earlier than the newest record (moved
// backwards), or more than a day beyond what the machine's time up allows
// since a record of this boot (jumped forwards).
//
// The register's receipt. "started" names the spans of the job's commands
// that make a receipt: from the command that opens it to the one that
// closes it (the payment that settles it; 0 when the job has none). A
// receipt is open from the moment its first command may have reached the
// register until its closing command is acknowledged, or the operator says
// it was settled at the register ("settled"). A receipt that the job's own
// file leaves without a closing payment (the cashier closes it at the
// register, or the host sends one receipt in two files) holds the till only
// while its job has not ended: a job printed whole hands it to the next job.
// The operator's word on a
// command in flight is an "acknowledged" or "unsent" record with
// by=operator, and their word that the job goes on a "continue" record.
// Their word that the receipt was voided at the register is a "voided"
// record: the job is then as if never started (its next run prints it
// again from its first command, in a new receipt).
//
// Damage. A line that does not parse (a half-written last line without its
// line end, bytes a power cut left) is skipped with a log line, never a
// crash; a missing file is an empty ledger. The next record written after a
// half-written last line begins on a line of its own.
//
// One process at a time works with a ledger file, from one thread; the
// ledger keeps the state of every job it knows in memory, so queries read no
// file.
//
// Failures to read, create or write the ledger throw Failure: a job must not
// go on when its records cannot be kept.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ermolux {

// The lowercase hex SHA-256 of `bytes` (OpenSSL's libcrypto).
std::string Sha256Hex(std::string_view bytes);

// A job file as it was when the job began. Two jobs are the same job when
// every field is the same: a host application that writes a new job under
// the same name makes a new inode or modification time, and one that writes
// the same receipt twice still gives two jobs.
struct JobIdentity {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint64_t inode = 0;
  std::string sha256;  // 64 lowercase hex digits

  // The job's key in the ledger: the first 16 hex digits of the SHA-256 of
  // all the fields above.
  std::string Key() const;
  bool operator==(const JobIdentity&) const = default;
};

// The identity of a job file from its path, what fstat said of it and its
// bytes (see ReadRegularFile in common/regular_file.h).
JobIdentity IdentityOf(const std::string& path, const struct stat& info, std::string_view bytes);

enum class CommandOutcome {
  kAcknowledged,
  kRefused,
  kUnanswered,
  kKeyedTwice,  // acknowledged by more than one answer: possibly keyed twice
};

enum class LedgerStatus {
  kUnknown,    // no record of the job: it may be printed
  kCompleted,  // printed (whole or with failures): never send again
  kSetAside,   // kept aside by the operator or by rule: never send again
  kOpen,       // started and not ended (crashed, interrupted, vanished device)
};

// The commands of one receipt in a job: from the one that opens it to the
// one that closes it (numbers from 1; `closing` 0 when the job never closes it).
struct ReceiptSpan {
  int first = 0;
  int closing = 0;
  bool operator==(const ReceiptSpan&) const = default;
};

struct LedgerCommandFailure {
  int command = 0;   // its number in the job, from 1
  int error = 0;     // the register's error number; 0 for an unanswered command
  std::string item;  // the command as the register prints it (UTF-8); empty when not recorded
};

// What the ledger knows of one job.
struct LedgerJob {
  LedgerStatus status = LedgerStatus::kUnknown;
  std::string key;
  JobIdentity identity;
  std::string job_id;         // the caller's job id, if one was given
  int planned_commands = -1;  // as given at "started"; -1 unknown
  std::string plan_hash;      // the hash of the job's commands at "started"; empty unknown
  int acknowledged = 0;       // commands the register acknowledged
  std::vector<LedgerCommandFailure> refused;
  std::vector<LedgerCommandFailure> unanswered;
  // Acknowledged more than once (`error`: the answers): possibly keyed twice.
  std::vector<LedgerCommandFailure> keyed_twice;
  int next_command = 1;      // the command to send next when continuing
  int in_flight = 0;         // the command whose fate is unknown; 0 none
  bool interrupted = false;  // an "interrupted" record is the last end record
  bool same_boot = true;     // started since the machine last started
  std::string end_detail;    // "printed", "printed-with-failures" or the set-aside reason
  std::chrono::system_clock::time_point started_at{};  // the time of its "started" record
  std::chrono::system_clock::time_point last_record{};
  std::vector<ReceiptSpan> receipts;  // as given at "started"
  std::string command_line;           // the unattended job's command line; empty for other jobs
  bool settled = false;               // the operator said its receipt was settled at the register
  bool continue_allowed = false;      // the operator said the job goes on (until it next runs)
  bool voided = false;                // its receipt was voided at the register: it prints again

  // A job started by an earlier boot and not ended: its last command
  // records may have been lost with the power.
  bool MayHaveLostRecords() const { return status == LedgerStatus::kOpen && !same_boot && !interrupted; }
  // A job left open may go on with `next_command` only when no command was
  // in flight and no power cut may have taken its last records.
  bool CanContinue() const { return status == LedgerStatus::kOpen && in_flight == 0 && same_boot; }
  // The last command that may have reached the register.
  int LastSent() const { return std::max(in_flight, next_command - 1); }
  // The register acknowledged command `command`.
  bool Acknowledged(int command) const;
  // The job holds a receipt open at the register: one of its receipts may
  // have begun and its closing command was not acknowledged (a receipt its
  // own file leaves without a closing payment holds only until the job
  // ends: then it is the host's, and the next job goes on with it).
  bool ReceiptOpen() const;
  // The job was printed and its own file left its last receipt open (no
  // closing payment): the host's receipt, which the next job goes on with.
  bool LeftOpenByItsFile() const;
};

// "3-9,12-0": the spans as "started" writes them; and back (nothing for a
// text that is not such a list).
std::string ReceiptSpansText(const std::vector<ReceiptSpan>& spans);
std::optional<std::vector<ReceiptSpan>> ParseReceiptSpans(std::string_view text);

class Ledger {
 public:
  static constexpr const char* kFileName = "ledger.log";
  static constexpr std::chrono::days kDefaultKeep{90};
  // The file is rotated once larger than this, down to kRotateTo, so that
  // reading it at start never holds up the first job.
  static constexpr std::uint64_t kRotateAbove = std::uint64_t{4} * 1024 * 1024;
  static constexpr std::uint64_t kRotateTo = std::uint64_t{2} * 1024 * 1024;

  // Opens (creating when missing) the ledger at `path`, reads every record,
  // and removes the jobs whose last record is older than `keep`. Throws
  // Failure when the file cannot be opened, read, or is not an ordinary file.
  explicit Ledger(std::string path, std::chrono::days keep = kDefaultKeep);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  const std::string& path() const { return path_; }

  // What the ledger knows of a job; status kUnknown when nothing.
  LedgerJob Query(const JobIdentity& identity) const;
  LedgerJob QueryKey(const std::string& key) const;
  // The latest job that was started with the caller's job id `id`.
  std::optional<LedgerJob> QueryById(const std::string& id) const;
  // Every job started with a caller's job id (the latest attempt of each id).
  std::vector<LedgerJob> JobsWithIds() const;
  // The `count` jobs started last, of every source, the latest first.
  std::vector<LedgerJob> LatestJobs(std::size_t count) const;

  // Records (see the file's description above). `key` is identity.Key().
  // Started: the identity, the commands planned (-1 unknown) and an optional
  // caller's job id (no tab or line end; escaped otherwise). Starting a key
  // again begins a new attempt: the counts start from nothing.
  // `plan_hash`: the hash of the commands the job sends (empty: unknown).
  // `command_line`: the unattended job's, so that a resolution can run the
  // job again as it was started.
  void Started(const JobIdentity& identity, int planned_commands, const std::string& job_id = "",
               const std::string& plan_hash = "", const std::vector<ReceiptSpan>& receipts = {},
               const std::string& command_line = "");
  // "sending `command`"; `acknowledged` above 0 also records that command
  // as acknowledged, in the same write.
  void Sending(const std::string& key, int command, int acknowledged = 0);
  // `error`: the register's number for kRefused, the answers for kKeyedTwice;
  // `item`: a failed command as the register prints it, for the reports.
  void Outcome(const std::string& key, int command, CommandOutcome outcome, int error = 0,
               const std::string& item = "");
  void Unsent(const std::string& key, int command);
  void Resumed(const std::string& key, int command);
  // `acknowledged` above 0 also records that command as acknowledged.
  void Completed(const std::string& key, bool with_failures, int acknowledged = 0);
  void SetAside(const std::string& key, const std::string& reason);
  void Interrupted(const std::string& key, const std::string& reason);
  // The operator's word on the command in flight, read from the register's
  // display: it was taken (acknowledged) or not (unsent).
  void ConfirmInFlight(const std::string& key, bool taken);
  // The operator settled the job's receipt at the register (finished by hand).
  void Settled(const std::string& key);
  // The operator voided the job's receipt at the register: it is printed
  // again, whole, when it is next run.
  void Voided(const std::string& key);
  // The operator said the job that left its receipt open goes on from its
  // next command when it is next run.
  void AllowContinue(const std::string& key);

  // The job that holds a receipt open at the register, if any (the one
  // started last, should there be more).
  std::optional<LedgerJob> OpenReceipt() const;
  // Rotates when the file has grown beyond kRotateAbove.
  void RotateIfLarge();

  // Lines skipped as damaged when the ledger was opened.
  int damaged_lines() const { return damaged_lines_; }
  // Jobs removed by rotation when the ledger was opened.
  int rotated_jobs() const { return rotated_jobs_; }

  // The kernel's boot id ("" when it cannot be read).
  static const std::string& BootId();

  // One record of the file (defined in ledger.cpp).
  struct Record;

 private:
  void Load(std::chrono::days keep);
  void Rotate(std::chrono::days keep);
  bool ClockTrusted(std::chrono::system_clock::time_point now) const;
  void Apply(const Record& record);
  void Append(Record record, bool sync);

  std::string path_;
  std::chrono::days keep_;
  int fd_ = -1;
  bool needs_line_end_ = false;  // the file ends in a half-written line
  int damaged_lines_ = 0;
  int rotated_jobs_ = 0;
  std::map<std::string, LedgerJob> jobs_;       // by key
  std::map<std::string, std::uint64_t> bytes_;  // the bytes of each job's full records in the file
  // Jobs known only by their short "ended" record (a key not in jobs_).
  // Kept small: at 2,000 jobs a day there are some 180,000 of them.
  struct Ended {
    enum class End : std::uint8_t { kPrinted, kPrintedWithFailures, kSetAside } end = End::kPrinted;
    // "printed", "printed-with-failures" or "set-aside", as the record writes it; and back.
    static const char* Text(End end);
    static End FromText(std::string_view text);
    std::chrono::system_clock::time_point last_record{};
    std::string job_id;
  };
  std::unordered_map<std::uint64_t, Ended> ended_;  // by key (its 16 hex digits as a number)
  std::uint64_t ended_bytes_ = 0;                   // the bytes of the short records in the file
  // The bytes of the full records: what decides a rotation.
  std::uint64_t FullBytes(std::uint64_t file_size) const {
    return file_size > ended_bytes_ ? file_size - ended_bytes_ : 0;
  }
  std::chrono::system_clock::time_point newest_record_{};
  std::chrono::system_clock::time_point
      newest_this_boot_{};                    // of a job started since the machine started
  std::map<std::string, std::string> by_id_;  // caller's job id -> key
};

}  // namespace ermolux
