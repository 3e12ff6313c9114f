// The broker intake: a print-manager station dials out to the chain's MQTT
// broker (mqtt.ini) and takes the jobs published for it, through the same
// desk as the HTTP intake, so that a job id prints at most once whichever
// way and however often it comes. Topics under PREFIX/STATION/:
//
//   jobs/ID      (in, QoS 1) a print file to print under the caller's job
//                id; the user property "created" (RFC 3339) says when it was
//                made, else it counts as made when it arrived. One older than
//                max_age is answered "expired" and never printed. A delivery
//                is acknowledged only once the job is safe: in the job folder
//                (the desk's journal), or, while the station is not printing,
//                in the held folder until it prints or expires.
//   outcomes/ID  (out, QoS 1, expires after an hour) the job's report as
//                JSON, the same as GET /jobs/ID: once the job has ended, and
//                again for every later delivery of the same id. A job that
//                comes while a receipt is open at the register is answered
//                "receipt-open" with the receipt, and forgotten (its id stays
//                free for a later try).
//   status       (out, retained) {"station", "state", "counter", "waiting"}
//                and, while a receipt is open at the register (state
//                "receipt-open"), "receipt": {"job", "id", "acknowledged",
//                "in_flight"}; at every change. The broker's last will sets
//                the state "offline" when the connection breaks.
//   control/NAME (in) start, stop, continue, settled, x-report, z-report:
//                passed to the station (JobIntake::Control); "continue" may
//                carry "taken" or "not-taken", what the register's display
//                shows of the command in flight. Answered on the message's
//                response topic with {"control", "done", "detail"}. A
//                retained one is ignored; one older than max_age is not done.
//
// The station's session is kept by the broker for a week, so jobs published
// while it was away arrive when it is back, and max_age decides.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "intake/broker_client.h"
#include "intake/job_intake.h"
#include "intake/mqtt_settings.h"

namespace ermolux {

class MqttIntake {
 public:
  // The jobs taken while the station was not printing, one file each.
  static constexpr const char* kHeldFolder = "mqtt-held";
  // "+ID" for a job taken, "-ID" once its last outcome reached the broker:
  // an outcome still owed after a restart is published then.
  static constexpr const char* kAnswersFile = "mqtt-answers.log";
  static constexpr std::size_t kLargestJob = std::size_t{1024} * 1024;
  static constexpr std::uint32_t kOutcomeExpirySeconds = 60 * 60;
  static constexpr std::uint32_t kSessionExpirySeconds = 7 * 24 * 60 * 60;

  // `folder`: where the held jobs and the answers' file live (the working
  // folder). `password` may be empty.
  MqttIntake(JobIntake& desk, MqttSettings settings, std::string password, std::string folder = ".");
  ~MqttIntake();
  MqttIntake(const MqttIntake&) = delete;
  MqttIntake& operator=(const MqttIntake&) = delete;

  // Starts dialling out (and again whenever the connection is lost); false,
  // with a log line, when the settings cannot be used.
  bool Start();
  // Leaves the broker, which then publishes the last will, and ends the threads.
  void Stop();

  // PREFIX/STATION/`leaf`.
  std::string Topic(const std::string& leaf) const;

 private:
  struct Held {
    std::string id;
    std::string body;
    std::chrono::system_clock::time_point created;
    std::string file;
  };
  struct ControlCall {
    ControlRequest request;
    ControlOptions options;
    std::string response_topic;
    std::string correlation;
  };

  void OnConnected(bool session_present);
  void OnDisconnected(const std::string& why, bool refused);
  void OnMessage(const BrokerMessage& message);
  void OnPublished(int id, const std::string& refusal);
  void TakeJob(const std::string& id, const BrokerMessage& message);
  void TakeControl(const std::string& name, const BrokerMessage& message);
  // Hands a job to the desk, or holds it; under mutex_.
  void HandleLocked(const std::string& id, const std::string& body,
                    std::chrono::system_clock::time_point created);
  // Answers what the desk said of a job: true when it is settled (in the job
  // folder, known or expired), false when it must wait.
  bool SettleLocked(const std::string& id, const JobIntake::Submission& submission);
  // Writes a job into the held folder, synced; throws Failure.
  void HoldLocked(const std::string& id, const std::string& body,
                  std::chrono::system_clock::time_point created);
  void LoadHeld();
  void LoadAnswers();
  void NoteAnswer(char sign, const std::string& id);
  // Publishes `report` on outcomes/ID; a last one is noted as answered once
  // the broker has it. False when it could not be queued.
  bool PublishOutcome(const IntakeReport& report, bool last);
  bool PublishOutcomeText(const std::string& job_id, const std::string& text, bool last);
  // Answers a job that came while a receipt is open at the register; under mutex_.
  void AnswerReceiptOpenLocked(const std::string& id, const OpenReceipt& receipt);
  void PublishStatus(bool always);
  void PublishStatusLocked(bool always);
  void Work();
  void RetryHeldLocked();
  void PublishEndedLocked();
  void RunControls();

  JobIntake& desk_;
  MqttSettings settings_;
  std::string folder_;
  std::unique_ptr<BrokerClient> client_;

  std::mutex mutex_;
  std::deque<Held> held_;
  std::map<std::string, std::string> owed_;       // job id -> the outcome last published for it
  std::map<int, std::string> last_publications_;  // publication id -> job id of a last outcome
  std::string status_published_;
  bool status_due_ = true;
  int answers_fd_ = -1;
  unsigned held_sequence_ = 0;
  std::string last_trouble_;  // the latest connection trouble
  bool connected_said_ = false;
  bool trouble_said_ = false;

  std::mutex control_mutex_;
  std::condition_variable control_wake_;
  std::deque<ControlCall> controls_;

  std::atomic<bool> stopping_{false};
  std::thread worker_;
  std::thread controller_;
};

}  // namespace ermolux
