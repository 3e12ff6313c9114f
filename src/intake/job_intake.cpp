#include "intake/job_intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/failure.h"
#include "common/log.h"
#include "common/regular_file.h"
#include "common/whole_file.h"
#include "intake/body_check.h"
#include "jobfolder/job_files.h"
#include "intake/rfc3339_time.h"
#include "ledger/job_runner.h"

namespace ermolux {
namespace {

constexpr std::size_t kLongestJobId = 128;
// A job handed in is written under this prefix first (a hidden name, which
// the polling loop never takes), then linked under its job name whole.
constexpr const char* kTemporaryPrefix = ".ermolux-intake-";

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// A text that the pattern of the job name can take in place of "*": the
// time in milliseconds and a sequence number, so that jobs sort in the order
// they came.
std::string UniqueStamp(unsigned sequence) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char text[48];
  std::snprintf(text, sizeof text, "web%013lld%04u",
                static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, sequence % 10000);
  return text;
}

std::vector<IntakeFailure> FailuresOf(const LedgerJob& job) {
  std::vector<IntakeFailure> failures;
  for (const LedgerCommandFailure& refused : job.refused)
    failures.push_back(
        {refused.command, true, refused.error, FailedCommandText(true, refused.error), 0, refused.item});
  for (const LedgerCommandFailure& unanswered : job.unanswered)
    failures.push_back({unanswered.command, false, 0, FailedCommandText(false, 0), 0, unanswered.item});
  for (const LedgerCommandFailure& doubled : job.keyed_twice)
    failures.push_back(
        {doubled.command, false, 0, KeyedTwiceText(doubled.error), doubled.error, doubled.item});
  std::sort(failures.begin(), failures.end(),
            [](const IntakeFailure& a, const IntakeFailure& b) { return a.command < b.command; });
  return failures;
}

}  // namespace

IntakeReport ReportFromLedger(const std::string& id, const LedgerJob& job) {
  IntakeReport report;
  report.id = id;
  report.job = job.identity.path;
  report.acknowledged = job.acknowledged;
  report.failures = FailuresOf(job);
  report.receipt_open = job.LeftOpenByItsFile();
  report.sha256 = job.identity.sha256;
  // In milliseconds, as callers are told it (a page's `since`).
  report.received = std::chrono::floor<std::chrono::milliseconds>(job.started_at);
  // In the ledger's own resolution (milliseconds), so that the report is the
  // same after a restart as it was when the job ended.
  using std::chrono::milliseconds;
  const auto started = std::chrono::time_point_cast<milliseconds>(job.started_at);
  const auto last = std::chrono::time_point_cast<milliseconds>(job.last_record);
  if (last >= started && started.time_since_epoch().count() != 0)
    report.milliseconds = (last - started).count();
  switch (job.status) {
    case LedgerStatus::kCompleted:
      report.ended = true;
      report.outcome = job.end_detail == "printed" ? "printed" : "printed with failures";
      break;
    case LedgerStatus::kSetAside:
      report.ended = true;
      report.detail = job.end_detail;
      report.outcome = job.end_detail.starts_with("refused") ? "refused" : "set aside";
      break;
    case LedgerStatus::kOpen:
      report.ended = job.interrupted;
      report.outcome = job.interrupted ? "interrupted" : "printing";
      break;
    case LedgerStatus::kUnknown:
      report.outcome = "queued";
      break;
  }
  return report;
}

bool IsUsableJobId(std::string_view id) {
  if (id.empty() || id.size() > kLongestJobId) return false;
  for (char c : id) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter && c != '-' && c != '_' && c != '.' && c != ':') return false;
  }
  return true;
}

JobIntake::JobIntake(std::string journal_path, Edition edition, StationMetrics* metrics)
    : journal_path_(std::move(journal_path)), edition_(edition), metrics_(metrics) {
  LoadJournal();
}

void JobIntake::SetListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void JobIntake::Notify() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener();
}

// The journal: one line a job handed in, "id<TAB>path<TAB>sha256", synced
// before the job's file appears under its job name. At start the lines of
// jobs whose file is still there with the same bytes are kept; the file is
// written anew with those alone.
void JobIntake::LoadJournal() {
  const std::string text = ReadWholeFile(journal_path_);
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a half-written last line
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    const std::string id = line.substr(0, tab1);
    Waiting waiting{line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)};
    if (!IsUsableJobId(id)) continue;
    const std::string bytes = ReadWholeFile(waiting.path);
    if (bytes.empty() || Sha256Hex(bytes) != waiting.sha256) continue;
    IntakeReport report{id, "queued", false, waiting.path, 0, {}, "", -1, "", {}};
    report.sha256 = waiting.sha256;
    // Handed in when its file was written.
    struct stat info {};
    if (::stat(waiting.path.c_str(), &info) == 0)
      report.received = std::chrono::system_clock::time_point(
          std::chrono::floor<std::chrono::milliseconds>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    reports_[id] = report;
    waiting_[id] = waiting;
    kept += line + "\n";
  }
  if (kept == text) return;
  try {
    const std::string temporary = journal_path_ + ".new";
    Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) throw FailureFromErrno(errno, "cannot write " + temporary);
    WriteWhole(out.get(), kept, temporary);
    if (::fsync(out.get()) != 0 || ::rename(temporary.c_str(), journal_path_.c_str()) != 0)
      throw FailureFromErrno(errno, "cannot replace " + journal_path_);
  } catch (const Failure& failure) {
    // The old lines stay; they are sorted out again at the next start.
    LogEvent("intake journal: " + failure.description(), LogPriority::Error);
  }
}

void JobIntake::AppendJournal(const std::string& id, const Waiting& waiting) {
  Descriptor out(::open(journal_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (out.get() < 0) throw FailureFromErrno(errno, "cannot open " + journal_path_);
  WriteWhole(out.get(), id + "\t" + waiting.path + "\t" + waiting.sha256 + "\n", journal_path_);
  if (::fdatasync(out.get()) != 0) throw FailureFromErrno(errno, "cannot sync " + journal_path_);
}

void JobIntake::SetActivity(StationActivity activity) {
  {
    std::lock_guard lock(mutex_);
    if (activity_ == activity) return;
    activity_ = activity;
  }
  Notify();
}

void JobIntake::SetCounter(const std::string& counter) {
  {
    std::lock_guard lock(mutex_);
    if (counter_ == counter) return;
    counter_ = counter;
  }
  Notify();
}

void JobIntake::SetJobFolder(const Parameters& settings) {
  std::lock_guard lock(mutex_);
  folder_ = settings;
}

void JobIntake::Seed(const Ledger& ledger) {
  {
    std::lock_guard lock(mutex_);
    for (const LedgerJob& job : ledger.JobsWithIds()) {
      reports_[job.job_id] = ReportFromLedger(job.job_id, job);
      if (job.status == LedgerStatus::kCompleted || job.status == LedgerStatus::kSetAside)
        waiting_.erase(job.job_id);
    }
    seeded_ = true;
    // The recent jobs come from the ledger once; from then on each job's end
    // lists it.
    if (recent_.empty()) {
      std::vector<LedgerJob> latest = ledger.LatestJobs(kRecentJobs);
      for (auto job = latest.rbegin(); job != latest.rend(); ++job) ListRecent(job->job_id, *job);
    }
  }
  Notify();
}

void JobIntake::ListRecent(const std::string& id, const LedgerJob& job) {
  if (job.status == LedgerStatus::kUnknown || job.key.empty()) return;
  RecentJob entry;
  entry.sequence = ++recent_sequence_;
  entry.key = job.key;
  entry.report = ReportFromLedger(id, job);
  // A job listed without an end record was cut off (the program killed, the
  // power gone): it is not printing now.
  if (job.status == LedgerStatus::kOpen && !entry.report.ended) {
    entry.report.outcome = "interrupted";
    entry.report.ended = true;
  }
  entry.planned = job.planned_commands;
  std::erase_if(recent_, [&](const RecentJob& listed) { return listed.key == job.key; });
  recent_.insert(recent_.begin(), std::move(entry));
  if (recent_.size() > kRecentJobs) recent_.resize(kRecentJobs);
}

std::vector<RecentJob> JobIntake::RecentJobs(std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  std::vector<RecentJob> jobs;
  for (const RecentJob& job : recent_)
    if (job.sequence > after) jobs.push_back(job);
  return jobs;
}

std::uint64_t JobIntake::RecentSequence() const {
  std::lock_guard lock(mutex_);
  return recent_sequence_;
}

void JobIntake::SetStationInfo(const StationInfo& info) {
  {
    std::lock_guard lock(mutex_);
    if (info_.port == info.port && info_.register_family == info.register_family) return;
    info_ = info;
  }
  Notify();
}

StationInfo JobIntake::Info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

std::string JobIntake::JobIdFor(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, waiting] : waiting_) {
    if (waiting.path != path) continue;
    const std::string bytes = ReadWholeFile(path);
    if (Sha256Hex(bytes) == waiting.sha256) return id;
  }
  return {};
}

void JobIntake::JobStarted(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    auto found = reports_.find(id);
    if (found != reports_.end() && !found->second.ended) found->second.outcome = "printing";
  }
  Notify();
}

void JobIntake::SetOpenReceipt(std::optional<OpenReceipt> receipt) {
  {
    std::lock_guard lock(mutex_);
    open_receipt_ = std::move(receipt);
    if (metrics_ != nullptr) metrics_->SetReceiptOpen(open_receipt_.has_value());
  }
  Notify();
}

void JobIntake::JobEnded(const std::string& id, const LedgerJob& job) {
  {
    std::lock_guard lock(mutex_);
    ListRecent(id, job);
  }
  if (id.empty()) {
    Notify();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    IntakeReport report = ReportFromLedger(id, job);
    const IntakeReport& before = reports_[id];
    if (job.status == LedgerStatus::kUnknown) {
      // Nothing was recorded: the file stays and the next tick tries again.
      report.outcome = "queued";
      report.job = before.job;
      report.sha256 = before.sha256;
    }
    // Until the ledger records its start, it is listed at the time it was handed in.
    if (report.received.time_since_epoch().count() == 0) report.received = before.received;
    if (metrics_ != nullptr && report.ended && !before.ended)
      metrics_->JobEnded(StationMetrics::Source::kIntake, report.outcome,
                         job.last_record.time_since_epoch().count() != 0
                             ? job.last_record
                             : std::chrono::system_clock::now());
    reports_[id] = report;
    if (job.status == LedgerStatus::kCompleted || job.status == LedgerStatus::kSetAside)
      waiting_.erase(id);
  }
  Notify();
}

std::optional<std::string> JobIntake::PutIntoFolder(const std::string& id, const std::string& body,
                                                    const std::string& sha256) {
  const Parameters& settings = *folder_;
  auto reserved = [&](const std::string& path) {
    if (Exists(path)) return true;
    for (const auto& [other, waiting] : waiting_)
      if (waiting.path == path) return true;
    return false;
  };
  std::optional<std::string> name = FreeJobName(settings.location, settings.file, settings.defacto,
                                                UniqueStamp(++sequence_), reserved);
  if (!name) return std::nullopt;

  std::string temporary = FolderOf(*name) + "/" + kTemporaryPrefix + "XXXXXX";
  auto out = std::make_unique<Descriptor>(::mkostemp(temporary.data(), O_CLOEXEC));
  const bool created = out->get() >= 0;
  try {
    if (!created) throw FailureFromErrno(errno, "cannot create a file in " + FolderOf(*name));
    ::fchmod(out->get(), 0644);
    WriteWhole(out->get(), body, temporary);
    if (::fsync(out->get()) != 0) throw FailureFromErrno(errno, "cannot sync " + temporary);
    // Closed before it appears under its job name: the polling loop takes
    // a file that nobody holds open for writing at once, and waits for the
    // next tick otherwise.
    out.reset();
    // A host application may take the same name at the same moment: link()
    // never replaces a file, and the next free name is tried instead.
    // A folder without hard links (a shared folder of another system) gets
    // the file by rename after a look that the name is free.
    for (;;) {
      AppendJournal(id, Waiting{*name, sha256});
      if (::link(temporary.c_str(), name->c_str()) == 0) break;
      const int err = errno;
      if ((err == EPERM || err == EOPNOTSUPP) && !Exists(*name)) {
        if (::rename(temporary.c_str(), name->c_str()) != 0)
          throw FailureFromErrno(errno, "cannot put the job in place as " + *name);
        break;
      }
      if (err != EEXIST) throw FailureFromErrno(err, "cannot put the job in place as " + *name);
      name = FreeJobName(settings.location, settings.file, settings.defacto, UniqueStamp(++sequence_),
                         reserved);
      if (!name) {
        ::unlink(temporary.c_str());
        return std::nullopt;
      }
    }
    // The folder is not synced: a job whose name a power cut takes was never
    // printed nor answered, and the caller posts it again under its id.
    ::unlink(temporary.c_str());
  } catch (const Failure&) {
    if (created) ::unlink(temporary.c_str());
    throw;
  }
  waiting_[id] = Waiting{*name, sha256};
  return name;
}

bool JobIntake::TakingJobs() const {
  return !open_receipt_ &&
         (activity_ == StationActivity::kReady || activity_ == StationActivity::kPrinting) && folder_ &&
         folder_->multi == "true";
}

JobIntake::Submission JobIntake::Submit(const std::string& id, const std::string& body) {
  return Submit(id, body, nullptr);
}

JobIntake::Submission JobIntake::Submit(const std::string& id, const std::string& body,
                                        const Freshness& freshness) {
  return Submit(id, body, &freshness);
}

JobIntake::Submission JobIntake::Submit(const std::string& id, const std::string& body,
                                        const Freshness* freshness) {
  const std::string sha256 = Sha256Hex(body);
  Submission submission;
  // Before anything is checked: a known id, and whether jobs are taken now.
  auto screen = [&] {
    submission.activity = activity_;
    submission.open_receipt = open_receipt_;
    if (auto known = reports_.find(id); known != reports_.end()) {
      submission.report = known->second;
      submission.admission = known->second.sha256.empty() || known->second.sha256 == sha256
                                 ? Admission::kKnown
                                 : Admission::kConflict;
      return false;
    }
    // A job made too long ago is answered "expired" and never written; not
    // before the ledger's ids are known, unless the station prints (it may
    // be one printed before).
    if (freshness != nullptr && (seeded_ || TakingJobs())) {
      using std::chrono::seconds;
      const auto age =
          std::chrono::duration_cast<seconds>(std::chrono::system_clock::now() - freshness->created);
      if (age > freshness->max_age) {
        submission.admission = Admission::kKnown;
        submission.report = IntakeReport{id, "expired", true, "", 0, {}, "", -1, sha256, {}};
        submission.report.detail = "made at " + FormatRfc3339(freshness->created) + ", " +
                                   std::to_string(age.count()) +
                                   " s before it could be printed; the limit is " +
                                   std::to_string(freshness->max_age.count()) + " s";
        submission.report.received =
            std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
        reports_[id] = submission.report;
        expired_ = true;
        LogEvent("job " + id + " expired: " + submission.report.detail, LogPriority::Warning);
        return false;
      }
    }
    if (!TakingJobs()) {
      submission.admission = Admission::kUnavailable;
      return false;
    }
    return true;
  };
  Parameters settings;
  bool expired = false;
  {
    std::lock_guard lock(mutex_);
    expired_ = false;
    const bool go_on = screen();
    expired = expired_;
    if (go_on)
      settings = *folder_;
    else if (!expired)
      return submission;
  }
  if (expired) {
    Notify();
    return submission;
  }
  // The check reads the whole body: not under the lock that the station takes.
  try {
    submission.verdict = CheckBody(body, settings, edition_);
  } catch (const Failure& failure) {
    submission.admission = Admission::kFailed;
    submission.detail = failure.description();
    LogEvent("job " + id + " not taken: " + failure.description());
    return submission;
  }
  if (!submission.verdict.accepted()) {
    submission.admission = Admission::kRefusedBody;
    LogEvent("job " + id + " refused: " + submission.verdict.detail);
    return submission;
  }

  std::unique_lock lock(mutex_);
  if (!screen()) {
    const bool changed = expired_;
    lock.unlock();
    if (changed) Notify();
    return submission;
  }
  std::optional<std::string> path;
  try {
    path = PutIntoFolder(id, body, sha256);
  } catch (const Failure& failure) {
    submission.admission = Admission::kFailed;
    submission.detail = failure.description();
    LogEvent("job " + id + " not taken: " + failure.description(), LogPriority::Warning);
    return submission;
  }
  if (!path) {
    submission.admission = Admission::kFolderFull;
    return submission;
  }
  submission.admission = Admission::kAccepted;
  submission.report = IntakeReport{id, "queued", false, *path, 0, {}, "", -1, "", {}};
  submission.report.sha256 = sha256;
  submission.report.received =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  reports_[id] = submission.report;
  LogEvent("job " + id + " handed in as " + *path + " (" + std::to_string(body.size()) + " bytes)");
  lock.unlock();
  Notify();
  return submission;
}

std::optional<IntakeReport> JobIntake::Await(const std::string& id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  auto ended = [&] {
    auto found = reports_.find(id);
    return closed_ || found == reports_.end() || found->second.ended;
  };
  changed_.wait_for(lock, limit, ended);
  auto found = reports_.find(id);
  if (found == reports_.end()) return std::nullopt;
  return found->second;
}

std::optional<IntakeReport> JobIntake::Find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = reports_.find(id);
  if (found == reports_.end()) return std::nullopt;
  return found->second;
}

void JobIntake::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  Notify();
}

JobIntake::JobsPage JobIntake::JobsSince(std::chrono::system_clock::time_point since,
                                         std::size_t limit) const {
  std::vector<const IntakeReport*> later;
  std::lock_guard lock(mutex_);
  for (const auto& [id, report] : reports_)
    if (report.received > since) later.push_back(&report);
  std::sort(later.begin(), later.end(), [](const IntakeReport* a, const IntakeReport* b) {
    return a->received != b->received ? a->received < b->received : a->id < b->id;
  });
  std::size_t end = std::min(limit, later.size());
  // Jobs handed in at the very time of the page's last one come along.
  while (end > 0 && end < later.size() && later[end]->received == later[end - 1]->received) ++end;
  JobsPage page;
  for (std::size_t i = 0; i < end; ++i) page.jobs.push_back(*later[i]);
  page.more = end < later.size();
  return page;
}

JobIntake::Status JobIntake::CurrentStatus() const {
  std::lock_guard lock(mutex_);
  int waiting = 0;
  for (const auto& [id, report] : reports_)
    if (!report.ended) ++waiting;
  return Status{activity_, counter_, waiting, open_receipt_};
}

std::uint64_t JobIntake::WaitForChange(std::uint64_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return generation_ != seen; });
  return generation_;
}

void JobIntake::SetStationControl(StationControl* control) {
  std::lock_guard lock(mutex_);
  control_ = control;
}

ControlResult JobIntake::Control(ControlRequest request, const ControlOptions& options,
                                 const std::string& caller) {
  StationControl* control = nullptr;
  {
    std::lock_guard lock(mutex_);
    control = control_;
  }
  // Outside the lock: the station tells the desk of what it does meanwhile.
  ControlResult result =
      control == nullptr ? ControlResult{false, "this station takes no control requests", "no-control"}
                         : Dispatch(*control, request, options);
  std::string asked;
  if (request == ControlRequest::kContinueOpenJob && options.in_flight_taken)
    asked = *options.in_flight_taken ? " (the command in flight was taken)"
                                     : " (the command in flight was not taken)";
  LogEvent(std::string("control ") + ControlName(request) + ": " + (result.done ? "done" : "not done") +
           (result.detail.empty() ? "" : " (" + result.detail + ")") + asked +
           (caller.empty() ? "" : "; asked by " + caller));
  return result;
}

}  // namespace ermolux
