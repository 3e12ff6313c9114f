/*
 * Parses the command line of ermolux-fleet and carries out its one command against an MQTT broker:
 * send a job, list stations, watch outcomes or control a station. ParseCommandLine checks
 * everything that needs no connection and merges the settings file with the options; Run reads the
 * password, installs the signal handlers and picks the command. Each command builds a Session,
 * sets its handlers, starts it, waits in WaitFor and stops it before it judges the result.
 * Handlers subscribe on every connection and publish only after the subscription is granted. The
 * handlers and the waiting command share their variables under the session's mutex.
 */
#include "fleet.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <sstream>

#include "intake/broker_client.h"
#include "intake/job_intake.h"
#include "intake/mqtt_intake.h"
#include "intake/rfc3339_time.h"
#include "intake/station_control.h"

namespace ermolux::fleet {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kDefaultSettingsFile = "fleet.ini";
// The waits used when --wait is not given: for an outcome in Send, for an answer in Control, and
// for the whole listing in Status.
constexpr auto kSendWait = 120s;
constexpr auto kControlWait = 30s;
constexpr auto kStatusWait = 3s;
// The retained statuses come right after the subscription is granted; the
// list is complete once none has come for this long.
constexpr auto kStatusQuiet = 300ms;
// A control request older than this is not done by the station.
constexpr std::uint32_t kControlExpirySeconds = 60;

// The number of the signal that came, 0 for none. The handler does nothing but store it, since
// little else is permitted in a signal handler; WaitFor looks at it at least every 100 ms.
std::atomic<int> signalled{0};
void OnSignal(int number) { signalled = number; }

// Each digit takes one draw from the random device. The device's range is a multiple of 16, so the
// remainder favours no digit.
std::string RandomHex(int digits) {
  std::random_device device;
  std::string text;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < digits; ++i) text += kHex[device() % 16];
  return text;
}

// The clock gives ids that roughly sort by time, and the random tail keeps apart two jobs made in
// the same millisecond. With a 13-digit millisecond count the id has 6 + 13 + 1 + 8 = 28
// characters, well within the 128 that --id permits.
std::string NewJobId() {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return "fleet-" + std::to_string(millis.count()) + "-" + RandomHex(8);
}

// Accepts whole seconds from 0 to 604800 (seven days) and leaves `value` alone otherwise. The
// digits must reach the end of the text, so "90" gives 90 s while "90s" and "" are rejected. The
// upper bound also keeps the session expiry that Send derives, at most 604860, within 32 bits.
bool ParseSeconds(const std::string& text, std::chrono::seconds& value) {
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > 7 * 24 * 3600)
    return false;
  value = std::chrono::seconds(seconds);
  return true;
}

// A client of the broker and what it has heard, for one command.
class Session {
 public:
  // Wires the client's events to this object but does not connect; Start() does. Each event
  // updates the shared state, calls the command's own handler if there is one, and wakes WaitFor
  // so that it tests its condition again.
  Session(const CommandLine& line, std::string password, std::uint32_t session_expiry, std::ostream& err)
      : err_(err) {
    BrokerClient::Options options;
    // A broker drops the older of two clients with the same id, so a random tail lets several
    // commands run side by side. The id stays the same for the life of this object, which is what
    // lets a reconnect find the session the broker kept.
    options.client_id = "ermolux-fleet-" + RandomHex(12);
    options.session_expiry = session_expiry;
    BrokerClient::Handlers handlers;
    // The command's handler is called after the lock is released, because it takes the same mutex
    // itself and std::mutex cannot be locked twice by one thread. The same holds for the handlers
    // below.
    handlers.connected = [this](bool session_present) {
      {
        std::lock_guard lock(mutex_);
        ++connections_;
        trouble_.clear();
      }
      if (on_connected) on_connected(session_present);
      changed_.notify_all();
    };
    handlers.disconnected = [this](const std::string& why, bool refused) {
      std::lock_guard lock(mutex_);
      // A refusal is kept for good and ends the wait. Other trouble is only reported while the
      // client tries again, and a reason is said once until it changes or a connection succeeds:
      // three failures in a row for the same reason give one line.
      if (refused) refusal_ = why;
      if (!refused && why != trouble_)
        err_ << "ermolux-fleet: no connection to the broker: " << why << "; trying again" << std::endl;
      trouble_ = why;
      changed_.notify_all();
    };
    handlers.subscribed = [this](int id, bool granted) {
      if (on_subscribed) on_subscribed(id, granted);
      changed_.notify_all();
    };
    handlers.published = [this](int id, const std::string& refusal) {
      if (on_published) on_published(id, refusal);
      changed_.notify_all();
    };
    handlers.message = [this](const BrokerMessage& message) {
      if (on_message) on_message(message);
      changed_.notify_all();
    };
    client_ =
        std::make_unique<BrokerClient>(line.settings.broker, std::move(password), options, handlers);
  }

  ~Session() { client_->Stop(); }  // before what its handlers touch goes
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The command's own handlers; an empty one is skipped. Set them before Start(), since they are
  // read without the mutex. Each one locks mutex() for the variables it shares with the waiting
  // command.
  std::function<void(bool)> on_connected;
  std::function<void(int, bool)> on_subscribed;
  std::function<void(int, const std::string&)> on_published;
  std::function<void(const BrokerMessage&)> on_message;

  // False when the client cannot even begin, with the reason already printed; the caller then only
  // has to return its status. A broker that cannot be reached yet shows up later, through the
  // disconnected handler.
  bool Start() {
    std::string problem;
    if (client_->Start(problem)) return true;
    err_ << "ermolux-fleet: " << problem << std::endl;
    return false;
  }

  // Waits until `done` holds (true), the broker refused the client, a
  // signal came, or `limit` passed (false).
  template <typename Done>
  bool WaitFor(Done done, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so wakeups and reconnects do not extend the wait.
    const auto end = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    // `done` runs with the mutex held, so it may read what the handlers write but must not call
    // Refused() or connections(), which lock it again. It is tested before the reasons to give up:
    // a result that arrives together with a signal or the deadline still counts, and a limit of 0
    // still tests once.
    while (!done()) {
      if (!refusal_.empty() || signalled != 0 || Clock::now() >= end) return false;
      // Sleeps 100 ms at most, because a signal does not notify the condition variable and some
      // conditions, such as the quiet time in Status, come true merely by time passing. Near the
      // end the sleep shrinks to what is left.
      changed_.wait_for(lock, std::min<Clock::duration>(100ms, end - Clock::now()));
    }
    return true;
  }

  // The broker's refusal, said once; true when there was one.
  bool Refused() {
    std::lock_guard lock(mutex_);
    if (refusal_.empty()) return false;
    err_ << "ermolux-fleet: the broker refused the connection: " << refusal_ << std::endl;
    return true;
  }

  // Commands call this before they look at their results and before they return. Their variables
  // are declared after the Session and so are destroyed before it, which means the destructor's
  // own stop would come too late for handlers that refer to them.
  void Stop(BrokerClient::Leave leave) { client_->Stop(leave); }
  BrokerClient& client() { return *client_; }
  std::mutex& mutex() { return mutex_; }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  // Must outlive the session; the disconnected handler writes to it.
  std::ostream& err_;
  std::unique_ptr<BrokerClient> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Why the broker refused the client; empty while it has not. It is never cleared.
  std::string refusal_;
  // The last reason for a lost or failed connection, kept to avoid repeating it; cleared on
  // connecting.
  std::string trouble_;
  // Connections made so far. Send uses 0 to tell "nothing can have been sent" from "the job may be
  // on its way".
  int connections_ = 0;
};

// Station ids and leaves are joined unchecked; ParseCommandLine has checked the operands that end
// up here. For prefix ermolux, station till-3 and leaf jobs/a1 the result is
// ermolux/till-3/jobs/a1.
std::string TopicOf(const CommandLine& line, const std::string& station, const std::string& leaf) {
  return line.settings.broker.prefix + "/" + station + "/" + leaf;
}

// ", left by job print.1 (id sale-7), 4 commands acknowledged, command 5
// in flight" from a report's or a status's "receipt"; "" without one.
std::string DescribeReceipt(const Json& holder) try {
  // value() throws when a field has another type than its default, for instance a text where a
  // number is expected. The handler around the whole function turns that into no description, so
  // an odd report cannot end the command. `holder` must be a JSON object, which the message
  // handlers ensure.
  const Json receipt = holder.value("receipt", Json());
  if (!receipt.is_object()) return "";
  std::string text = ", left by job " + receipt.value("job", std::string("?"));
  if (receipt.contains("id")) text += " (id " + receipt.value("id", std::string()) + ")";
  text += ", " + std::to_string(receipt.value("acknowledged", 0)) + " commands acknowledged";
  if (const int in_flight = receipt.value("in_flight", 0); in_flight != 0)
    text += ", command " + std::to_string(in_flight) +
            " in flight (whether the register took it is unknown)";
  return text;
} catch (const Json::exception&) {
  return "";  // not this program's form
}

// The columns that `status` adds for an open receipt:
// " job=print.1 id=sale-7 acknowledged=4 in-flight=5".
std::string ReceiptColumns(const Json& status) try {
  // A receipt left open comes first and hides the "receipt" entry; its columns name the job and
  // the id but carry no counts. Without either entry the result is empty and the line ends after
  // the waiting jobs.
  if (const Json left = status.value("receipt_left_open", Json()); left.is_object()) {
    std::string text = " left-open-by=" + left.value("job", std::string("?"));
    if (left.contains("id")) text += " id=" + left.value("id", std::string());
    return text;
  }
  const Json receipt = status.value("receipt", Json());
  if (!receipt.is_object()) return "";
  std::string text = " job=" + receipt.value("job", std::string("?"));
  if (receipt.contains("id")) text += " id=" + receipt.value("id", std::string());
  text += " acknowledged=" + std::to_string(receipt.value("acknowledged", 0));
  text += " in-flight=" + std::to_string(receipt.value("in_flight", 0));
  return text;
} catch (const Json::exception&) {
  // Unlike DescribeReceipt this leaves a mark, so that a status whose receipt cannot be read does
  // not look like one without a receipt.
  return " receipt=?";  // not this program's form
}

// Publishes the file as one job and waits for its final report. The order is connect, subscribe to
// the outcome, publish, wait; publishing first could let the report pass before anyone listens.
// The return value is the exit status.
int Send(const CommandLine& line, const std::string& password, std::ostream& out, std::ostream& err) {
  const std::string& station = line.operands[0];
  const std::string& file = line.operands[1];
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    err << "ermolux-fleet: cannot read " << file << std::endl;
    return kNothingPrinted;
  }
  const std::string body = bytes.str();
  // Checked before any connection is made, so an unusable file never reaches the broker.
  if (body.empty() || body.size() > MqttIntake::kLargestJob) {
    err << "ermolux-fleet: " << file << " is empty or larger than 1 MB" << std::endl;
    return kNothingPrinted;
  }
  const std::string id = line.id.empty() ? NewJobId() : line.id;
  const std::chrono::seconds wait = line.wait.value_or(kSendWait);
  BrokerPublication job;
  job.topic = TopicOf(line, station, "jobs/" + id);
  job.payload = body;
  job.qos = 1;
  job.user_properties = {{"created", FormatRfc3339(std::chrono::system_clock::now())}};
  // The topic holds the job id, so only reports about this job arrive. Sending again with the same
  // --id listens on the same topic, which is how an earlier job's end can be learned.
  const std::string outcomes = TopicOf(line, station, "outcomes/" + id);

  // The broker keeps this session (the subscription to the outcome) over
  // its own restart while the command waits; it ends when the command does.
  Session session(line, password, static_cast<std::uint32_t>(wait.count()) + 60, err);
  // From here to `outcome` the variables are shared with the handlers under the session's mutex.
  // An id of 0 means that nothing was requested yet.
  int subscription = 0;
  int publication = 0;
  bool sent_in_session = false;
  bool denied = false;
  std::string job_refused;
  std::optional<Json> outcome;
  session.on_connected = [&](bool session_present) {
    std::lock_guard lock(session.mutex());
    // Without the session the broker forgot the subscription and perhaps the
    // job: both again (the station prints an id once).
    if (!session_present) sent_in_session = false;
    // The mutex is held across the call, so a grant handled on another thread cannot be compared
    // with `subscription` before the new id is stored.
    subscription = session.client().Subscribe(outcomes, 1);
  };
  session.on_subscribed = [&](int subscription_id, bool granted) {
    std::lock_guard lock(session.mutex());
    // A grant that belongs to an earlier connection's request is ignored.
    if (subscription_id != subscription) return;
    if (!granted) {
      denied = true;
      return;
    }
    // Published once the outcome cannot be missed.
    if (!sent_in_session && (publication = session.client().Publish(job)) != 0) {
      sent_in_session = true;
      err << "ermolux-fleet: job " << id << " sent to " << station << std::endl;
    }
  };
  session.on_published = [&](int publication_id, const std::string& refusal) {
    std::lock_guard lock(session.mutex());
    // An empty refusal means that the broker accepted the job. That is not yet an outcome, so the
    // wait goes on.
    if (publication_id == publication && !refusal.empty()) job_refused = refusal;
  };
  session.on_message = [&](const BrokerMessage& message) {
    if (message.topic != outcomes) return;
    Json report = Json::parse(message.payload, nullptr, false);
    if (report.is_discarded() || !report.is_object()) return;
    std::lock_guard lock(session.mutex());
    // Reports on a job still under way have no true "ended" and are passed over; only the final
    // one completes the wait.
    if (report.value("ended", false)) outcome = report;
  };
  if (!session.Start()) return kNothingPrinted;
  // True also when the subscription or the job was refused. That is why those cases are sorted out
  // below before `answered` is used.
  const bool answered =
      session.WaitFor([&] { return outcome.has_value() || denied || !job_refused.empty(); }, wait);
  // Once the client is stopped no handler changes the variables any more, so the rest reads them
  // without the lock. Ending the session spares the broker from keeping it until its expiry.
  session.Stop(BrokerClient::Leave::kEndSession);
  if (session.Refused()) return kNothingPrinted;
  if (denied) {
    err << "ermolux-fleet: the broker refused the subscription to " << outcomes << std::endl;
    return kNothingPrinted;
  }
  if (!job_refused.empty()) {
    err << "ermolux-fleet: the broker refused the job: " << job_refused << std::endl;
    return kNothingPrinted;
  }
  if (!answered) {
    // Without a single connection nothing left this computer, so the job can simply be sent again.
    // After one the job may have been published, and the status has to say that its fate is
    // unknown.
    if (session.connections() == 0) {
      err << "ermolux-fleet: the broker could not be reached; nothing was sent" << std::endl;
      return kNothingPrinted;
    }
    err << "ermolux-fleet: no outcome of job " << id << " within " << wait.count()
        << " s; it may still print: send it again with --id " << id << " to learn how it ended"
        << std::endl;
    return kNoOutcome;
  }
  // Written without indentation, so the report is a single line for whoever reads the output.
  out << outcome->dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  // Passed as ended because the message handler kept only ended reports.
  const int status = StatusForOutcome(outcome->value("outcome", ""), true).value_or(kNothingPrinted);
  if (status == kReceiptOpen) {
    err << "ermolux-fleet: a receipt is open at the register of " << station << DescribeReceipt(*outcome)
        << "; nothing of job " << id
        << " was printed. Once the receipt is resolved (ermolux-fleet control " << station
        << " continue, voided or settled), send the job again" << std::endl;
  }
  return status;
}

// Collects the statuses that the broker retains for all stations and prints them once no more
// come. There is no request to the stations, so what is listed is their last published state.
int Status(const CommandLine& line, const std::string& password, std::ostream& out, std::ostream& err) {
  const std::string filter = line.settings.broker.prefix + "/+/status";
  // Where the station id starts in a topic. For ermolux/till-3/status it is 7 + 1 = 8; the next
  // slash is at 14, so the id is the 6 characters from 8, till-3. Counting characters rather than
  // levels keeps this right for a prefix of several levels.
  const std::size_t prefix_length = line.settings.broker.prefix.size() + 1;
  Session session(line, password, 0, err);
  int subscription = 0;
  bool granted = false;
  bool denied = false;
  // When the grant or the latest status came; the quiet time runs from here. With the grant at 40
  // ms and statuses at 60 and 90 ms the list counts as complete at 390 ms, noticed at most about
  // 100 ms later.
  auto last = Clock::now();
  std::map<std::string, Json> stations;
  session.on_connected = [&](bool) {
    std::lock_guard lock(session.mutex());
    subscription = session.client().Subscribe(filter, 1);
  };
  session.on_subscribed = [&](int id, bool ok) {
    std::lock_guard lock(session.mutex());
    if (id != subscription) return;
    (ok ? granted : denied) = true;
    last = Clock::now();
  };
  session.on_message = [&](const BrokerMessage& message) {
    const std::size_t slash = message.topic.find('/', prefix_length);
    if (slash == std::string::npos) return;
    const std::string station = message.topic.substr(prefix_length, slash - prefix_length);
    Json status = Json::parse(message.payload, nullptr, false);
    // A payload that is not a JSON object is shown as the state itself: plain text offline becomes
    // {"state": "offline"} and prints with "-" for counter and waiting jobs.
    if (status.is_discarded() || !status.is_object()) status = Json{{"state", message.payload}};
    std::lock_guard lock(session.mutex());
    // A newer status of the same station replaces the older one. The map also sorts the listing by
    // station id.
    stations[station] = status;
    last = Clock::now();
  };
  if (!session.Start()) return kNothingPrinted;
  const std::chrono::milliseconds wait = line.wait.value_or(kStatusWait);
  // The result is not needed: when the time runs out after the grant, for example because statuses
  // keep coming, what was collected is still listed. Only a missing grant is a failure.
  session.WaitFor([&] { return denied || (granted && Clock::now() - last >= kStatusQuiet); }, wait);
  session.Stop(BrokerClient::Leave::kEndSession);
  if (session.Refused()) return kNothingPrinted;
  // Taken only after Refused(), which locks the same mutex.
  std::lock_guard lock(session.mutex());
  if (!granted) {
    err << "ermolux-fleet: "
        << (denied ? "the broker refused the subscription to " + filter
                   : std::string("the broker could not be reached"))
        << std::endl;
    return kNothingPrinted;
  }
  for (const auto& [station, status] : stations) {
    // The counter may be a number, a text or absent. A text is printed without the quotes that
    // dump() would add. State ready, counter 41 and 2 jobs waiting at till-3 give "till-3 ready 41
    // 2".
    const Json counter = status.value("counter", Json());
    out << station << ' ' << status.value("state", std::string("?")) << ' '
        << (counter.is_null()     ? "-"
            : counter.is_string() ? counter.get<std::string>()
                                  : counter.dump())
        << ' ' << (status.contains("waiting") ? status["waiting"].dump() : "-") << ReceiptColumns(status)
        << '\n';
  }
  out.flush();
  return kPrinted;
}

// Prints outcomes until --count is reached, --wait passes or a signal comes. Without a station the
// wildcard + stands in its place and matches exactly one topic level, hence every station under
// the prefix.
int Watch(const CommandLine& line, const std::string& password, std::ostream& out, std::ostream& err) {
  const std::string station = line.operands.empty() ? "+" : line.operands[0];
  const std::string filter = TopicOf(line, station, "outcomes/+");
  const std::size_t prefix_length = line.settings.broker.prefix.size() + 1;
  Session session(line, password, 0, err);
  int subscription = 0;
  int seen = 0;
  bool denied = false;
  session.on_connected = [&](bool) {
    std::lock_guard lock(session.mutex());
    subscription = session.client().Subscribe(filter, 1);
  };
  session.on_subscribed = [&](int id, bool ok) {
    std::lock_guard lock(session.mutex());
    if (id != subscription) return;
    if (!ok) denied = true;
    if (ok) err << "ermolux-fleet: watching " << filter << std::endl;
  };
  session.on_message = [&](const BrokerMessage& message) {
    const std::size_t slash = message.topic.find('/', prefix_length);
    if (slash == std::string::npos) return;
    std::lock_guard lock(session.mutex());
    // Printed under the mutex together with the count, so the waiting command never sees a count
    // whose line is not out yet. The payload is passed on as it came, without parsing.
    out << message.topic.substr(prefix_length, slash - prefix_length) << ' ' << message.payload
        << std::endl;
    ++seen;
  };
  if (!session.Start()) return kNothingPrinted;
  // A year stands for no limit. The largest possible duration would not do, because WaitFor adds
  // the limit to the current time and the sum could overflow.
  const std::chrono::milliseconds wait = line.wait.value_or(std::chrono::hours(24 * 365));
  const bool done =
      session.WaitFor([&] { return denied || (line.count > 0 && seen >= line.count); }, wait);
  session.Stop(BrokerClient::Leave::kEndSession);
  if (session.Refused()) return kNothingPrinted;
  if (denied) {
    err << "ermolux-fleet: the broker refused the subscription to " << filter << std::endl;
    return kNothingPrinted;
  }
  // Too few outcomes is a failure only when a number was asked for. Without --count, running out
  // of time or being interrupted is the normal way to end.
  if (line.count > 0 && !done) return kNoOutcome;
  return kPrinted;
}

// Sends one request to the station and waits for the reply. The outcome of the request is the
// reply's "done"; a reply without it counts as not done.
int Control(const CommandLine& line, const std::string& password, std::ostream& out, std::ostream& err) {
  const std::string& station = line.operands[0];
  const std::string& name = line.operands[1];
  Session session(line, password, 0, err);
  // A fresh answer topic for each run keeps replies to other callers away, and the correlation
  // ties a message on it to this very request.
  const std::string answers = TopicOf(line, station, "answers/" + RandomHex(12));
  const std::string correlation = RandomHex(16);
  BrokerPublication request;
  request.topic = TopicOf(line, station, "control/" + name);
  if (line.operands.size() > 2) request.payload = line.operands[2];
  request.qos = 1;
  request.expiry_seconds = kControlExpirySeconds;
  request.response_topic = answers;
  request.correlation = correlation;
  request.user_properties = {{"created", FormatRfc3339(std::chrono::system_clock::now())}};
  int subscription = 0;
  bool sent = false;
  bool denied = false;
  std::optional<Json> answer;
  session.on_connected = [&](bool) {
    std::lock_guard lock(session.mutex());
    subscription = session.client().Subscribe(answers, 1);
  };
  session.on_subscribed = [&](int id, bool ok) {
    std::lock_guard lock(session.mutex());
    if (id != subscription) return;
    if (!ok) denied = true;
    // `sent` is not reset on a reconnect, unlike in Send: a control request has no job id by which
    // a repeat could be recognised, so it is published once and only the subscription is renewed.
    if (ok && !sent) sent = session.client().Publish(request) != 0;
  };
  session.on_message = [&](const BrokerMessage& message) {
    if (message.topic != answers || message.correlation != correlation) return;
    Json json = Json::parse(message.payload, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return;
    std::lock_guard lock(session.mutex());
    answer = json;
  };
  if (!session.Start()) return kNothingPrinted;
  session.WaitFor([&] { return answer.has_value() || denied; }, line.wait.value_or(kControlWait));
  session.Stop(BrokerClient::Leave::kEndSession);
  if (session.Refused()) return kNothingPrinted;
  std::lock_guard lock(session.mutex());
  if (denied) {
    err << "ermolux-fleet: the broker refused the subscription to " << answers << std::endl;
    return kNothingPrinted;
  }
  // No answer does not prove that nothing was done. With the default wait of 30 s the request is
  // still valid for about another 30 s of its 60.
  if (!answer) {
    err << "ermolux-fleet: no answer from " << station << std::endl;
    return kNoOutcome;
  }
  out << answer->dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  return answer->value("done", false) ? kPrinted : kNothingPrinted;
}

}  // namespace

// The defaults in this text, such as 120 s and fleet.ini, are written out by hand and must be
// changed together with the constants above.
const char kUsage[] =
    "Usage: ermolux-fleet [OPTION]... send STATION FILE [--id ID] [--wait SECONDS]\n"
    "       ermolux-fleet [OPTION]... status\n"
    "       ermolux-fleet [OPTION]... watch [STATION] [--count N] [--wait SECONDS]\n"
    "       ermolux-fleet [OPTION]... control STATION start|stop|voided|settled|x-report|z-report\n"
    "       ermolux-fleet [OPTION]... control STATION continue [taken|not-taken]\n"
    "The central side of stations that take jobs through an MQTT broker.\n"
    "\n"
    "  send      publish FILE as a job for STATION and wait for its outcome (the\n"
    "            report as JSON on standard output); --id names the job (a job id\n"
    "            prints once, however often it is sent), --wait bounds the wait\n"
    "            (default 120 s)\n"
    "  status    list the stations with their retained state: station, state,\n"
    "            receipt counter, jobs waiting; for a receipt left open at the\n"
    "            register (state receipt-open) also job=, id=, acknowledged= and\n"
    "            in-flight= (the command whose fate is unknown; 0 none)\n"
    "  watch     print outcomes as they come, one line each: the station and the\n"
    "            report; --count ends after N, --wait after SECONDS\n"
    "  control   ask STATION to start or stop printing, to resolve a receipt left\n"
    "            open at the register (continue its job from its next command;\n"
    "            voided: it was voided at the register, and its job prints again;\n"
    "            settled: it was finished at the register by hand), or\n"
    "            to print the X or the daily Z report (while printing is\n"
    "            stopped). With a command in flight, continue needs what the\n"
    "            register's display shows: taken or not-taken\n"
    "\n"
    "  --settings FILE       the broker's settings in the form of mqtt.ini (default:\n"
    "                        fleet.ini in the current folder, when it is there)\n"
    "  --broker URL          mqtt://HOST:PORT (loopback only) or mqtts://HOST:PORT\n"
    "  --user NAME           the user name the broker knows\n"
    "  --password-file FILE  its password on the first line (mode 0600)\n"
    "  --cert FILE, --key FILE   a client certificate and its key (mqtts://)\n"
    "  --ca FILE             the authority of the broker's certificate\n"
    "  --prefix PREFIX       the topics' first level(s) (default ermolux)\n"
    "  --help, --version\n"
    "\n"
    "Exit status of send, as the unattended job's:\n"
    "  0  printed whole\n"
    "  1  nothing printed: a failure, the job expired or was set aside, the\n"
    "     broker refused the client or the job, or could not be reached\n"
    "  2  an unusable command line or settings\n"
    "  3  printed with refused or unanswered commands\n"
    "  4  interrupted and kept at the station\n"
    "  5  not taken: a receipt is open at the station's register; nothing of\n"
    "     the job was printed (resolve it with control, then send again)\n"
    "  6  no outcome within the wait: the job may still print (send it again\n"
    "     with the same --id to learn how it ended)\n"
    "The other commands: 0 done, 1 not done, 2 unusable, 6 no answer in time.\n";

// Scans the options, then checks the operands, then builds the settings. On failure it returns
// nothing and puts the reason in `problem`. GNU getopt moves operands behind the options, so
// options may also follow the command, as in send till-3 FILE --wait 30.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, std::string& problem) {
  static const option kOptions[] = {
      {"settings", required_argument, nullptr, 's'}, {"broker", required_argument, nullptr, 'b'},
      {"user", required_argument, nullptr, 'u'},     {"password-file", required_argument, nullptr, 'p'},
      {"cert", required_argument, nullptr, 'c'},     {"key", required_argument, nullptr, 'k'},
      {"ca", required_argument, nullptr, 'a'},       {"prefix", required_argument, nullptr, 'x'},
      {"id", required_argument, nullptr, 'i'},       {"wait", required_argument, nullptr, 'w'},
      {"count", required_argument, nullptr, 'n'},    {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0},
  };
  CommandLine line;
  // Broker options are held back in the order given, because the settings file that they override
  // is read only after the scan.
  std::vector<std::pair<std::string, std::string>> settings;
  bool settings_named = false;
  optind = 0;  // a fresh scan, also when called again (tests)
  // Keeps getopt from printing its own message; the caller gets the reason through `problem`.
  opterr = 0;
  for (;;) {
    const int option = getopt_long(argc, argv, "", kOptions, nullptr);
    if (option == -1) break;
    // optarg is null for options without a value, and a std::string must not be made from a null
    // pointer.
    const std::string value = optarg != nullptr ? optarg : "";
    switch (option) {
      case 's':
        line.settings_file = value;
        settings_named = true;
        break;
      case 'b':
        settings.emplace_back("broker", value);
        break;
      case 'u':
        settings.emplace_back("user", value);
        break;
      case 'p':
        settings.emplace_back("password_file", value);
        break;
      case 'c':
        settings.emplace_back("cert", value);
        break;
      case 'k':
        settings.emplace_back("key", value);
        break;
      case 'a':
        settings.emplace_back("ca", value);
        break;
      case 'x':
        settings.emplace_back("prefix", value);
        break;
      case 'i':
        line.id = value;
        break;
      case 'w':
        line.wait.emplace();
        if (!ParseSeconds(value, *line.wait)) {
          problem = "--wait wants a number of seconds, not " + value;
          return std::nullopt;
        }
        break;
      case 'n': {
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), line.count);
        // Starts from 1 because the rest of the code takes a count of 0 as no --count given.
        if (error != std::errc() || end != value.data() + value.size() || line.count < 1) {
          problem = "--count wants a number from 1, not " + value;
          return std::nullopt;
        }
        break;
      }
      case 'h':
        line.help = true;
        break;
      case 'V':
        line.version = true;
        break;
      default:
        problem = std::string("unknown option or a missing value: ") + argv[optind - 1];
        return std::nullopt;
    }
  }
  // Returned before any check, so help works without a command or a broker. Such a line has no
  // command and must not be passed to Run, which would take it for control.
  if (line.help || line.version) return line;
  for (int i = optind; i < argc; ++i) line.operands.push_back(argv[i]);
  if (line.operands.empty()) {
    problem = "no command: send, status, watch or control";
    return std::nullopt;
  }
  line.command = line.operands.front();
  // With the command removed, operand 0 is the station for every command that names one.
  line.operands.erase(line.operands.begin());

  // Both bounds stay 0 for status, which takes no operand.
  std::size_t wanted_min = 0;
  std::size_t wanted_max = 0;
  if (line.command == "send") {
    wanted_min = wanted_max = 2;
  } else if (line.command == "control") {
    wanted_min = 2;
    wanted_max = 3;
  } else if (line.command == "watch") {
    wanted_max = 1;
  } else if (line.command != "status") {
    problem = "unknown command " + line.command + ": send, status, watch or control";
    return std::nullopt;
  }
  if (line.operands.size() < wanted_min || line.operands.size() > wanted_max) {
    problem = "wrong number of operands for " + line.command;
    return std::nullopt;
  }
  // The id becomes one level of a topic. A slash or a wildcard in it would address other topics,
  // so watching all stations is asked for by leaving the station out, not by typing +.
  if (!line.operands.empty() && !IsUsableTopicName(line.operands[0])) {
    problem = "a station id is 1 to 64 letters, digits or -_.: " + line.operands[0];
    return std::nullopt;
  }
  if (line.command == "control") {
    // The name goes into the request's topic as typed, so an unknown one has to be caught here.
    const std::optional<ControlRequest> request = ControlFromName(line.operands[1]);
    if (!request) {
      problem = "control wants start, stop, continue, voided, settled, x-report or z-report, not " +
                line.operands[1];
      return std::nullopt;
    }
    // The word is optional even for continue; without it the request goes out with an empty
    // payload.
    if (line.operands.size() == 3 &&
        (*request != ControlRequest::kContinueOpenJob ||
         (line.operands[2] != "taken" && line.operands[2] != "not-taken"))) {
      problem =
          "only continue takes a word, taken or not-taken (what the register's display shows of the "
          "command in flight), not " +
          line.operands[2];
      return std::nullopt;
    }
  }
  // The id is the last level of the job's and the outcome's topics, hence the limit on its
  // characters.
  if (!line.id.empty() && (line.command != "send" || !IsUsableJobId(line.id))) {
    problem = "--id goes with send and is 1 to 128 letters, digits or -_.:";
    return std::nullopt;
  }
  if (line.count > 0 && line.command != "watch") {
    problem = "--count goes with watch";
    return std::nullopt;
  }

  // The settings file first, the options over it.
  std::string file = line.settings_file;
  struct stat info {};
  // The default file is used only when it exists and no other was named. A file named with
  // --settings must be readable, or the command fails below.
  if (!settings_named && ::stat(kDefaultSettingsFile, &info) == 0) file = kDefaultSettingsFile;
  if (!file.empty()) {
    const MqttSettingsRead read = ReadMqttSettings(file, /*station_needed=*/false);
    if (!read.problem.empty() || !read.settings) {
      problem = read.problem.empty() ? file + " cannot be read" : read.problem;
      return std::nullopt;
    }
    // Replaces the settings as a whole, so the options have to be applied after it.
    line.settings = *read.settings;
  }
  for (const auto& [name, value] : settings) {
    if (!ApplyMqttSetting(line.settings, name, value, problem)) return std::nullopt;
  }
  if (line.settings.broker.host.empty()) {
    problem = "no broker: --broker URL, or broker in the settings file";
    return std::nullopt;
  }
  // Checked on the merged settings, since a file and options that are each acceptable can still be
  // a bad combination.
  if (std::string rule = CheckBrokerSettings(line.settings.broker); !rule.empty()) {
    problem = rule;
    return std::nullopt;
  }
  return line;
}

// Translates the report's wording into an exit status; nothing is returned while the job has not
// ended. The texts must match the station's exactly, and one that is not known here counts as
// nothing printed.
std::optional<int> StatusForOutcome(const std::string& outcome, bool ended) {
  if (!ended) return std::nullopt;
  if (outcome == "printed") return kPrinted;
  if (outcome == "printed with failures") return kPrintedWithFailures;
  if (outcome == "interrupted") return kInterrupted;
  if (outcome == kReceiptOpenState) return kReceiptOpen;
  return kNothingPrinted;  // set aside, refused, expired
}

// Needs a line that ParseCommandLine accepted: the commands read their operands without checking
// how many there are.
int Run(const CommandLine& line, std::ostream& out, std::ostream& err) {
  std::string password;
  if (!line.settings.broker.password_file.empty()) {
    std::string problem;
    std::optional<std::string> read = ReadPasswordFile(line.settings.broker.password_file, problem);
    if (!read) {
      err << "ermolux-fleet: " << problem << std::endl;
      // A password file that cannot be used counts as unusable settings, and no connection is
      // tried without the password.
      return kUnusable;
    }
    password = *read;
  }
  // From here SIGINT and SIGTERM no longer end the process at once. They end the wait, so the
  // command can still stop its client, close the session and return a status.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  if (line.command == "send") return Send(line, password, out, err);
  if (line.command == "status") return Status(line, password, out, err);
  if (line.command == "watch") return Watch(line, password, out, err);
  // Only control is left, because ParseCommandLine rejects any other name.
  return Control(line, password, out, err);
}

}  // namespace ermolux::fleet
