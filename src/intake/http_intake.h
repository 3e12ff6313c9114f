// The HTTP intake: a print-manager station also takes jobs from programs
// that talk HTTP (a point-of-sale program in a browser or on a server). It
// serves on a thread of its own; its failures never stop printing.
//
//   POST /jobs        the print file as the body, the caller's job id in
//                     "Idempotency-Key". The job goes into the job folder
//                     (see JobIntake) and the answer comes when its end is
//                     recorded: 200 with the report as JSON, or 202 with the
//                     report so far when `wait` passed first. A repeated id
//                     answers the first job's report; nothing prints twice.
//                     503 with the station's state when it is not printing.
//   GET /jobs/{id}    the report of a job handed in; 404 for an unknown id.
//   GET /status       the station's state and the receipt counter.
//
// Safe by default: with a token set, every request but a browser's
// preflight needs "Authorization: Bearer <token>"; a request that carries
// an Origin is served only for the origins named; bodies over 1 MB are
// refused (413). Every request is one log line.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "intake/intake_settings.h"

namespace httplib {
class Server;
}

namespace ermolux {

class JobIntake;

inline constexpr std::size_t kLargestJobBody = std::size_t{1024} * 1024;

class HttpIntake {
 public:
  HttpIntake(JobIntake& intake, IntakeSettings settings);
  ~HttpIntake();
  HttpIntake(const HttpIntake&) = delete;
  HttpIntake& operator=(const HttpIntake&) = delete;

  // Binds the address and starts serving on a thread of its own; false (with
  // a log line) when the address cannot be had.
  bool Start();
  // Stops serving and waits for the thread; nothing when not started.
  void Stop();
  // The port it listens on (the one picked when the settings said 0).
  int port() const { return port_; }

 private:
  void Route();

  JobIntake& intake_;
  IntakeSettings settings_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace ermolux
