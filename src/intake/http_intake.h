// The HTTP intake: a print-manager station also takes jobs from programs
// that talk HTTP (a point-of-sale program in a browser or on a server), and
// shows and runs itself in a browser (the station page). It serves on a
// thread of its own (HttpServer, which bounds what any client can cost); its
// failures never stop printing. The API, described whole by the OpenAPI
// document served at /openapi.json (docs/openapi.json):
//
//   POST /jobs          the print file as the body, the caller's job id in
//                       "Idempotency-Key". Checked first (422 with the
//                       reasons for fields that may not be keyed, or for a
//                       body that gives no command), then put into the job
//                       folder (see JobIntake); the answer comes when its end
//                       is recorded: 200 with the report, or 202 with the
//                       report so far and "Location: /jobs/ID" when `wait`
//                       passed first. A repeated id with the same bytes
//                       answers the first job's report and prints nothing;
//                       with other bytes 409 with the first job's id and
//                       SHA-256. 503 with the state when the station is not
//                       printing (or a receipt is open).
//   GET /jobs?since=T   the jobs handed in after T (RFC 3339, UTC), oldest
//                       first, a page at a time (`limit`, `more`, `next`).
//   GET /jobs/{id}      the report of a job handed in; 404 for an unknown id.
//   GET /status         the state, the receipt counter (a number), the jobs
//                       waiting, the open receipt if any.
//   GET /health         200 while printing, 503 otherwise, with the state.
//   GET /metrics        Prometheus text: jobs and commands by outcome, the
//                       round trips of commands, an open receipt, the last
//                       job's time, the start time.
//   GET /openapi.json   the API's description.
//
// The station itself, as the station page runs it (each action is one log
// line naming the caller; 200 when done, 409 with a word for programs when
// the station would not, 503 when it takes no requests now):
//
//   POST /printing/start, /printing/stop    start or stop printing
//   POST /reports/x, /reports/z             the X report, the daily Z report
//   POST /register/continue                 the job that left a receipt open
//                                           goes on ({"in_flight": "taken" |
//                                           "not-taken"} for a command in flight)
//   POST /register/settled                  that receipt was settled at the register
//   GET /station        the state, port, register family, counter, time up,
//                       the open receipt's detail and the recent jobs of
//                       every source
//   GET /events         server-sent events: "state" when the state, counter
//                       or open receipt changes, "job" when a job ends; a
//                       heartbeat comment every 15 s
//   GET /failed         the jobs set aside in failed/ with their notes
//   GET /failed/{name}  one file of failed/, to download
//   GET /               the page; /page/{file} its files
//
// Every error is JSON with `error` (machine-readable) and `detail` (for a
// person). A wrong method is 405 with "Allow". With a token set, every
// request but a browser's preflight and the page's own files needs
// "Authorization: Bearer <token>"; a request that carries an Origin is served
// only for the origins named (the refusal's log line names it) and for the
// page's own origin, whose preflights are answered, Chromium's private-network
// one too. Without a token (loopback only), the station's data and actions are
// served only to a Host that is an address or "localhost", so that a web site
// whose name is made to point at this computer cannot reach them. Every
// request is one log line.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/station_metrics.h"
#include "intake/http_server.h"
#include "intake/intake_settings.h"
#include "intake/station_control.h"

namespace ermolux {

class JobIntake;
struct ControlOutcome;

inline constexpr std::size_t kLargestJobBody = std::size_t{1024} * 1024;

// The OpenAPI document of the API (docs/openapi.json, built in).
extern const char kOpenApiDocument[];

class HttpIntake : public HttpHandler {
 public:
  // `metrics` (may be null) is what /metrics tells beside the desk's state.
  HttpIntake(JobIntake& intake, IntakeSettings settings, StationMetrics* metrics = nullptr,
             ServerLimits limits = DefaultLimits());
  ~HttpIntake() override;
  HttpIntake(const HttpIntake&) = delete;
  HttpIntake& operator=(const HttpIntake&) = delete;

  // The bounds the intake serves under: 16 KB and 100 lines of headers, 1 MB
  // of body, 5 s to read a request and to write an answer, 256 connections
  // (16 of them event streams), 16 MB of bodies being read at once.
  static ServerLimits DefaultLimits();

  // Binds the address (and loads the certificate and key) and starts serving
  // on a thread of its own; false (with a log line) when it cannot.
  bool Start();
  // Stops serving and waits for the thread; nothing when not started.
  void Stop();
  // The port it listens on (the one picked when the settings said 0).
  int port() const { return server_.port(); }

  // HttpHandler
  std::optional<HttpResponse> Screen(const HttpRequest& head, const HttpPeer& peer) override;
  HttpReply Handle(HttpRequest& request, const HttpPeer& peer) override;
  void Answered(const HttpRequest* request, const HttpPeer& peer, const HttpResponse& response) override;

 private:
  // A request for the station, done on the intake's own worker thread (the
  // station may take a while), answered when done.
  struct ControlCall {
    ControlRequest request;
    ControlOptions options;
    std::string caller;
    std::shared_ptr<ControlOutcome> outcome;
  };

  HttpReply PostJob(const HttpRequest& request);
  HttpReply PostControl(const HttpRequest& request, const HttpPeer& peer);
  HttpResponse ListJobs(const HttpRequest& request) const;
  HttpResponse Metrics() const;
  HttpResponse StationAnswer() const;
  HttpReply Events(const HttpRequest& request);
  HttpResponse FailedList() const;
  HttpResponse FailedDownload(const std::string& encoded_name) const;
  HttpResponse PageFileAnswer(const std::string& name) const;
  void RunControls();
  // The answers of a browser's origin get its CORS headers.
  void Decorate(const HttpRequest& request, HttpResponse& response) const;
  bool OriginAllowed(const std::string& origin) const;
  // The page's own origin: the scheme and the Host it was asked for.
  bool OwnOrigin(const HttpRequest& head, const HttpPeer& peer) const;
  // A Host header that a web site's name cannot stand behind (an address,
  // "localhost"), or any Host when a token guards the station.
  bool HostTrusted(const HttpRequest& head) const;

  JobIntake& intake_;
  IntakeSettings settings_;
  StationMetrics* metrics_;
  // The jobs set aside: "failed/" in the working folder (the program's own).
  std::string failed_folder_ = "failed";
  HttpServer server_;
  bool started_ = false;

  std::mutex controls_mutex_;
  std::condition_variable controls_changed_;
  std::deque<ControlCall> controls_;
  bool controls_ending_ = false;
  std::thread controls_thread_;
};

}  // namespace ermolux
