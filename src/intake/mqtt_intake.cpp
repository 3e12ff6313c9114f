#include "intake/mqtt_intake.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "common/failure.h"
#include "common/log.h"
#include "common/regular_file.h"
#include "common/whole_file.h"
#include "intake/job_report_json.h"
#include "intake/rfc3339_time.h"

namespace ermolux {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// How often the intake looks at the desk when nothing changes there: held
// jobs are tried again and the status compared at this pace.
constexpr auto kWorkPeriod = 100ms;
// The broker notices a station gone silent (and publishes its last will)
// after one and a half times this.
constexpr int kKeepaliveSeconds = 30;
// What the broker may send the station at most: a job of the largest size
// with room for the topic and properties; larger ones it drops.
constexpr std::uint32_t kLargestPacket = MqttIntake::kLargestJob + std::size_t{64} * 1024;
constexpr const char* kCreatedProperty = "created";
constexpr const char* kTemporaryPrefix = ".held-";
// The loss of a connection that lasted less than this is said once, not at
// every try (the broker client's pause grows meanwhile).
constexpr auto kShortConnection = 10000ms;
// A connection the broker ends sooner than this is suspect: another client
// took over the same id (two stations with one station id).
constexpr auto kSuspectConnection = 2000ms;

// The outcomes after which nothing more happens to a job.
bool IsLastOutcome(const IntakeReport& report) {
  return report.ended && report.outcome != "interrupted";
}

// The receipt counter as a number when it is one.
Json CounterJson(const std::string& counter) {
  if (!counter.empty() && counter.size() < 16 &&
      std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::stoll(counter);
  return counter;
}

IntakeReport Refusal(const std::string& id, const std::string& detail) {
  IntakeReport report;
  report.id = id;
  report.outcome = "refused";
  report.ended = true;
  report.detail = detail;
  return report;
}

long long Milliseconds(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

MqttIntake::MqttIntake(JobIntake& desk, MqttSettings settings, std::string password, std::string folder)
    : desk_(desk), settings_(std::move(settings)), folder_(std::move(folder)) {
  BrokerClient::Options options;
  options.client_id = "ermolux-" + settings_.station;
  options.session_expiry = kSessionExpirySeconds;
  options.keepalive_seconds = kKeepaliveSeconds;
  options.maximum_packet_size = kLargestPacket;
  BrokerPublication will;
  will.topic = Topic("status");
  will.payload = Json{{"station", settings_.station}, {"state", "offline"}}.dump();
  will.qos = 1;
  will.retain = true;
  options.will = will;
  BrokerClient::Handlers handlers;
  handlers.connected = [this](bool session_present) { OnConnected(session_present); };
  handlers.disconnected = [this](const std::string& why, bool refused) { OnDisconnected(why, refused); };
  handlers.message = [this](const BrokerMessage& message) { OnMessage(message); };
  handlers.published = [this](int id, const std::string& refusal) { OnPublished(id, refusal); };
  client_ = std::make_unique<BrokerClient>(settings_.broker, std::move(password), options, handlers);
}

MqttIntake::~MqttIntake() {
  Stop();
  if (answers_fd_ >= 0) ::close(answers_fd_);
}

std::string MqttIntake::Topic(const std::string& leaf) const {
  return settings_.broker.prefix + "/" + settings_.station + "/" + leaf;
}

bool MqttIntake::Start() {
  const std::string where = std::string(settings_.broker.tls ? "mqtts://" : "mqtt://") +
                            settings_.broker.host + ":" + std::to_string(settings_.broker.port);
  try {
    LoadHeld();
    LoadAnswers();
  } catch (const Failure& failure) {
    LogEvent("mqtt intake off: " + failure.description(), LogPriority::Error);
    return false;
  }
  std::string problem;
  if (!client_->Start(problem)) {
    LogEvent("mqtt intake off: " + problem, LogPriority::Error);
    return false;
  }
  LogEvent("mqtt intake: station " + settings_.station + " dials out to " + where +
           (settings_.broker.user.empty() ? "" : " as " + settings_.broker.user) + ", topics under " +
           Topic(""));
  worker_ = std::thread([this] { Work(); });
  controller_ = std::thread([this] { RunControls(); });
  return true;
}

void MqttIntake::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(control_mutex_);
    stopping_ = true;
  }
  control_wake_.notify_all();
  worker_.join();
  controller_.join();
  client_->Stop(BrokerClient::Leave::kWithWill);
}

// ------------------------------------------------------------ the broker

void MqttIntake::OnConnected(bool session_present) {
  client_->Subscribe(Topic("jobs/+"), 1);
  // A request left retained on the broker is never acted on: none is sent
  // at subscribing, and one published retained keeps its flag (TakeControl).
  client_->Subscribe(Topic("control/+"), 1,
                     BrokerClient::kRetainAsPublished | BrokerClient::kNoRetainedOnSubscribe);
  {
    std::lock_guard lock(mutex_);
    status_due_ = true;
    // Said on the first connection and after each trouble that was said.
    if (connected_said_ && !trouble_said_) {
      PublishStatusLocked(true);
      return;
    }
    connected_said_ = true;
    trouble_said_ = false;
  }
  LogEvent(std::string("mqtt: connected") + (session_present ? " (session kept)" : ""));
  PublishStatus(true);
}

void MqttIntake::OnDisconnected(const std::string& why, bool refused) {
  std::lock_guard lock(mutex_);
  std::string reason = why;
  if (!reason.empty() && reason.back() == '.') reason.pop_back();  // libmosquitto's texts end with one
  std::string trouble = (refused ? "the broker turned station " + settings_.station + " away: "
                                 : "no connection to the broker: ") +
                        reason;
  const auto lasted = client_->last_connection_length();
  if (lasted > std::chrono::milliseconds(0) && lasted < kSuspectConnection)
    trouble += " soon after it was made (is another station using the id " + settings_.station + "?)";
  // One line per change, not one per try; a connection that held for a
  // while makes its loss news again.
  const bool news = trouble != last_trouble_ || lasted >= kShortConnection;
  last_trouble_ = trouble;
  if (!news) return;
  trouble_said_ = true;
  LogEvent("mqtt: " + trouble + "; trying again", refused ? LogPriority::Error : LogPriority::Warning);
}

void MqttIntake::OnMessage(const BrokerMessage& message) {
  const std::string jobs = Topic("jobs/");
  const std::string control = Topic("control/");
  if (message.topic.starts_with(jobs)) {
    TakeJob(message.topic.substr(jobs.size()), message);
  } else if (message.topic.starts_with(control)) {
    TakeControl(message.topic.substr(control.size()), message);
  }
}

void MqttIntake::OnPublished(int id, const std::string& refusal) {
  std::lock_guard lock(mutex_);
  auto found = last_publications_.find(id);
  if (found == last_publications_.end()) return;
  // Refused (the broker's access rules): publishing it again would not help.
  if (!refusal.empty())
    LogEvent("mqtt: the broker refused the outcome of job " + found->second + ": " + refusal,
             LogPriority::Error);
  NoteAnswer('-', found->second);
  last_publications_.erase(found);
}

// ------------------------------------------------------------ jobs

void MqttIntake::TakeJob(const std::string& id, const BrokerMessage& message) {
  const Clock::time_point arrived = Clock::now();
  std::string problem;
  Clock::time_point created = arrived;
  if (!IsUsableJobId(id)) {
    problem = "the job id (the topic's last level) must be 1 to 128 letters, digits or -_.:";
  } else if (message.payload.empty()) {
    problem = "the message holds no print file";
  } else if (message.payload.size() > kLargestJob) {
    problem = "the print file is larger than 1 MB";
  } else if (std::optional<std::string> text = message.UserProperty(kCreatedProperty)) {
    const std::optional<Clock::time_point> parsed = ParseRfc3339(*text);
    if (!parsed) {
      problem = "the user property created is not an RFC 3339 time: " + text->substr(0, 64);
    } else if (*parsed > arrived + settings_.max_age) {
      problem = "the user property created lies in the future (" + *text + "): the clocks differ";
    } else {
      created = *parsed;
    }
  }
  if (!problem.empty()) {
    LogEvent("mqtt: job " + (IsUsableJobId(id) ? id : std::string("(unusable id)")) +
                 " refused: " + problem,
             LogPriority::Warning);
    PublishOutcome(Refusal(id, problem), false);
    return;
  }
  std::lock_guard lock(mutex_);
  HandleLocked(id, message.payload, created);
}

void MqttIntake::HandleLocked(const std::string& id, const std::string& body,
                              Clock::time_point created) {
  // A job delivered again while it is held stays held once.
  for (const Held& held : held_)
    if (held.id == id) return;
  // Jobs come out of the held folder in the order they came.
  if (held_.empty() && SettleLocked(id, desk_.Submit(id, body, Freshness{created, settings_.max_age})))
    return;
  try {
    HoldLocked(id, body, created);
  } catch (const Failure& failure) {
    // Neither the job folder nor the held folder takes it: the delivery
    // cannot be refused, so it is answered.
    LogEvent("mqtt: job " + id + " cannot be kept: " + failure.description(), LogPriority::Error);
    PublishOutcome(Refusal(id, "the job could not be written: " + failure.description()), false);
  }
}

bool MqttIntake::SettleLocked(const std::string& id, const JobIntake::Submission& submission) {
  switch (submission.admission) {
    case JobIntake::Admission::kAccepted:
      NoteAnswer('+', id);
      owed_.emplace(id, "");
      return true;
    case JobIntake::Admission::kKnown:
      // Delivered again (a publisher's retry, a redelivery after a
      // restart), or expired: its report now when it has ended, and its end
      // when it comes.
      if (submission.report.ended) PublishOutcome(submission.report, IsLastOutcome(submission.report));
      if (!IsLastOutcome(submission.report)) {
        NoteAnswer('+', id);
        owed_[id] = submission.report.ended ? ReportJsonText(submission.report) : "";
      }
      return true;
    case JobIntake::Admission::kConflict:
      // The same id with another print file: nothing printed, and the
      // first job's id and hash tell the publisher which was kept.
      PublishOutcome(Refusal(id, "the job id was handed in before with another print file (sha256 " +
                                     submission.report.sha256 + "); nothing was printed"),
                     false);
      return true;
    case JobIntake::Admission::kRefusedBody: {
      std::string detail = submission.verdict.error + ": " + submission.verdict.detail;
      for (const BodyReason& reason : submission.verdict.reasons) detail += "; " + reason.message;
      PublishOutcome(Refusal(id, detail), false);
      return true;
    }
    case JobIntake::Admission::kUnavailable:
      if (submission.open_receipt) {
        AnswerReceiptOpenLocked(id, *submission.open_receipt);
        return true;
      }
      break;
    case JobIntake::Admission::kFolderFull:
    case JobIntake::Admission::kFailed:
      break;
  }
  return false;
}

// Nothing of another job may go into a receipt left open at the register,
// and a job held until it is resolved could print long after its sender
// gave up on it: the job is answered and forgotten, its id left free, so
// that the sender may send it again once the receipt is resolved.
void MqttIntake::AnswerReceiptOpenLocked(const std::string& id, const OpenReceipt& receipt) {
  IntakeReport report;
  report.id = id;
  report.outcome = kReceiptOpenState;
  report.ended = true;
  const Json open = OpenReceiptJson(receipt);
  report.detail =
      "a receipt is open at the register (job " + open["job"].get<std::string>() +
      (receipt.id.empty() ? "" : ", id " + receipt.id) +
      "); nothing of this job was printed: send it again once the receipt is continued or settled";
  Json json = ReportJson(report);
  json["receipt"] = open;
  LogEvent("mqtt: job " + id + " not taken: a receipt is open at the register", LogPriority::Warning);
  PublishOutcomeText(id, json.dump(-1, ' ', false, Json::error_handler_t::replace), false);
}

void MqttIntake::HoldLocked(const std::string& id, const std::string& body, Clock::time_point created) {
  const std::string folder = folder_ + "/" + kHeldFolder;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw FailureFromErrno(errno, "cannot make " + folder);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%013lld-%04u-", Milliseconds(Clock::now()),
                ++held_sequence_ % 10000);
  const std::string file = folder + "/" + stamp + id;
  const std::string temporary = folder + "/" + kTemporaryPrefix + stamp + id;
  {
    Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) throw FailureFromErrno(errno, "cannot write " + temporary);
    try {
      WriteWhole(out.get(), FormatRfc3339(created) + "\n" + body, temporary);
      if (::fsync(out.get()) != 0) throw FailureFromErrno(errno, "cannot sync " + temporary);
    } catch (const Failure&) {
      ::unlink(temporary.c_str());
      throw;
    }
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    throw FailureFromErrno(err, "cannot rename " + temporary);
  }
  SyncFolderOf(file);
  held_.push_back(Held{id, body, created, file});
  LogEvent("mqtt: job " + id + " held until the station prints (" +
           ActivityName(desk_.CurrentStatus().activity) + ")");
}

void MqttIntake::LoadHeld() {
  const std::string folder = folder_ + "/" + kHeldFolder;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.starts_with(kTemporaryPrefix)) {
      ::unlink((folder + "/" + name).c_str());  // a hold that never finished: never acknowledged
      continue;
    }
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string file = folder + "/" + name;
    // "MILLISECONDS-SEQUENCE-ID"
    const std::size_t second_dash = name.find('-', name.find('-') + 1);
    const std::string id = second_dash == std::string::npos ? "" : name.substr(second_dash + 1);
    const std::string bytes = ReadWholeFile(file);
    const std::size_t line_end = bytes.find('\n');
    const std::optional<Clock::time_point> created =
        line_end == std::string::npos ? std::nullopt : ParseRfc3339(bytes.substr(0, line_end));
    if (!IsUsableJobId(id) || !created || line_end + 1 >= bytes.size()) {
      LogEvent("mqtt: " + file + " is no held job; left aside", LogPriority::Warning);
      continue;
    }
    held_.push_back(Held{id, bytes.substr(line_end + 1), *created, file});
  }
  if (!held_.empty())
    LogEvent("mqtt: " + std::to_string(held_.size()) + " held job(s) waiting to print");
}

void MqttIntake::LoadAnswers() {
  const std::string path = folder_ + "/" + kAnswersFile;
  const std::string text = ReadWholeFile(path);
  std::set<std::string> open;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a half-written last line
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2 || !IsUsableJobId(line.substr(1))) continue;
    if (line[0] == '+') open.insert(line.substr(1));
    if (line[0] == '-') open.erase(line.substr(1));
  }
  // Written anew with the open ones alone.
  std::string kept;
  for (const std::string& id : open) {
    kept += "+" + id + "\n";
    owed_.emplace(id, "");
  }
  const std::string temporary = path + ".new";
  {
    Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) throw FailureFromErrno(errno, "cannot write " + temporary);
    WriteWhole(out.get(), kept, temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    throw FailureFromErrno(errno, "cannot replace " + path);
  answers_fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (answers_fd_ < 0) throw FailureFromErrno(errno, "cannot open " + path);
  if (!open.empty()) LogEvent("mqtt: " + std::to_string(open.size()) + " outcome(s) still owed");
}

// Not synced: a kill leaves the line in the system's cache; only a power cut
// can lose it, and then the caller asks again under the same id.
void MqttIntake::NoteAnswer(char sign, const std::string& id) {
  if (answers_fd_ < 0) return;
  try {
    WriteWhole(answers_fd_, std::string(1, sign) + id + "\n", kAnswersFile);
  } catch (const Failure& failure) {
    LogEvent("mqtt: " + failure.description(), LogPriority::Error);
  }
}

bool MqttIntake::PublishOutcome(const IntakeReport& report, bool last) {
  return PublishOutcomeText(report.id, ReportJsonText(report), last);
}

bool MqttIntake::PublishOutcomeText(const std::string& job_id, const std::string& text, bool last) {
  BrokerPublication publication;
  publication.topic = Topic("outcomes/" + job_id);
  publication.payload = text;
  publication.qos = 1;
  publication.expiry_seconds = kOutcomeExpirySeconds;
  const int id = client_->Publish(publication);
  if (id == 0) return false;
  if (last) last_publications_[id] = job_id;
  return true;
}

// ------------------------------------------------------------ the desk's changes

void MqttIntake::Work() {
  std::uint64_t seen = 0;
  while (!stopping_) {
    seen = desk_.WaitForChange(seen, kWorkPeriod);
    if (stopping_) break;
    {
      std::lock_guard lock(mutex_);
      RetryHeldLocked();
      PublishEndedLocked();
    }
    PublishStatus(false);
  }
}

// Each held job in the order they came: a station that prints again takes
// them all (one that did not fit keeps its place); an expired one is answered.
void MqttIntake::RetryHeldLocked() {
  std::deque<Held> still;
  for (Held& held : held_) {
    const JobIntake::Submission submission =
        desk_.Submit(held.id, held.body, Freshness{held.created, settings_.max_age});
    if (!SettleLocked(held.id, submission)) {
      still.push_back(std::move(held));
      continue;
    }
    ::unlink(held.file.c_str());
  }
  held_ = std::move(still);
}

void MqttIntake::PublishEndedLocked() {
  // Printing, the station has told the desk every id its ledger holds.
  const StationActivity activity = desk_.CurrentStatus().activity;
  const bool printing = activity == StationActivity::kReady || activity == StationActivity::kPrinting;
  for (auto it = owed_.begin(); it != owed_.end();) {
    const std::optional<IntakeReport> report = desk_.Find(it->first);
    if (!report && printing) {
      // Its file went before it was printed (removed by hand, or rewritten).
      LogEvent("mqtt: no outcome can be told for job " + it->first + ": the station knows no such job",
               LogPriority::Warning);
      NoteAnswer('-', it->first);
      it = owed_.erase(it);
      continue;
    }
    if (!report || !report->ended) {
      ++it;
      continue;
    }
    const std::string text = ReportJsonText(*report);
    const bool last = IsLastOutcome(*report);
    if (text != it->second) {
      if (!PublishOutcome(*report, last)) {
        ++it;
        continue;
      }
      it->second = text;
    }
    it = last ? owed_.erase(it) : std::next(it);
  }
}

void MqttIntake::PublishStatus(bool always) {
  std::lock_guard lock(mutex_);
  PublishStatusLocked(always);
}

void MqttIntake::PublishStatusLocked(bool always) {
  const JobIntake::Status status = desk_.CurrentStatus();
  Json json = {{"station", settings_.station},
               {"state", status.State()},
               {"counter", CounterJson(status.counter)},
               {"waiting", status.waiting + static_cast<int>(held_.size())}};
  if (status.open_receipt) {
    json["receipt"] = OpenReceiptJson(*status.open_receipt);
  } else if (const std::uint64_t latest = desk_.RecentSequence(); latest > 0) {
    // The latest job printed whole and its own file left the receipt open:
    // the host's to close (or the next job's to go on with), not a fault.
    for (const RecentJob& job : desk_.RecentJobs(latest - 1))
      if (job.report.ended && job.report.receipt_open)
        json["receipt_left_open"] = {{"job", job.report.job}, {"id", job.report.id}};
  }
  const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!always && !status_due_ && text == status_published_) return;
  if (!client_->connected()) return;  // published on connecting
  BrokerPublication publication;
  publication.topic = Topic("status");
  publication.payload = text;
  publication.qos = 1;
  publication.retain = true;
  if (client_->Publish(publication) == 0) return;
  status_published_ = text;
  status_due_ = false;
}

// ------------------------------------------------------------ control

void MqttIntake::TakeControl(const std::string& name, const BrokerMessage& message) {
  if (message.retained) {
    LogEvent("mqtt: a retained control message " + name + " ignored", LogPriority::Warning);
    return;
  }
  auto answer = [&](bool done, const std::string& detail) {
    if (message.response_topic.empty()) return;
    BrokerPublication publication;
    publication.topic = message.response_topic;
    publication.payload =
        Json{{"control", name}, {"done", done}, {"detail", detail}}.dump(-1, ' ', false,
                                                                         Json::error_handler_t::replace);
    publication.qos = 1;
    publication.correlation = message.correlation;
    client_->Publish(publication);
  };
  const std::optional<ControlRequest> request = ControlFromName(name);
  if (!request) {
    LogEvent("mqtt: unknown control request " + name.substr(0, 64), LogPriority::Warning);
    answer(false,
           "unknown control request; known: start, stop, continue, voided, settled, x-report, z-report");
    return;
  }
  if (std::optional<std::string> text = message.UserProperty(kCreatedProperty)) {
    const std::optional<Clock::time_point> created = ParseRfc3339(*text);
    if (!created || Clock::now() - *created > settings_.max_age) {
      LogEvent("mqtt: control " + name + " not done: made too long ago", LogPriority::Warning);
      answer(false, "made too long ago, or at no time that can be read");
      return;
    }
  }
  // "taken" or "not-taken" as the payload of "continue": what the register's
  // display shows of the command in flight. Any other word is not guessed at.
  ControlOptions options;
  if (message.payload == "taken") options.in_flight_taken = true;
  if (message.payload == "not-taken") options.in_flight_taken = false;
  const bool word_allowed = *request == ControlRequest::kContinueOpenJob
                                ? message.payload.empty() || options.in_flight_taken.has_value()
                                : message.payload.empty();
  if (!word_allowed) {
    LogEvent("mqtt: control " + name + " not done: an unknown payload", LogPriority::Warning);
    answer(false, *request == ControlRequest::kContinueOpenJob
                      ? "the payload of continue is taken, not-taken or nothing"
                      : "the request " + name + " takes no payload");
    return;
  }
  {
    std::lock_guard lock(control_mutex_);
    controls_.push_back(ControlCall{*request, options, message.response_topic, message.correlation});
  }
  control_wake_.notify_all();
}

// On a thread of its own: the station may take its time over a request.
void MqttIntake::RunControls() {
  for (;;) {
    ControlCall call;
    {
      std::unique_lock lock(control_mutex_);
      control_wake_.wait(lock, [&] { return stopping_ || !controls_.empty(); });
      if (stopping_) return;
      call = controls_.front();
      controls_.pop_front();
    }
    const ControlResult result = desk_.Control(call.request, call.options);
    if (!call.response_topic.empty()) {
      BrokerPublication publication;
      publication.topic = call.response_topic;
      publication.payload =
          Json{{"control", ControlName(call.request)}, {"done", result.done}, {"detail", result.detail}}
              .dump(-1, ' ', false, Json::error_handler_t::replace);
      publication.qos = 1;
      publication.correlation = call.correlation;
      client_->Publish(publication);
    }
  }
}

}  // namespace ermolux
