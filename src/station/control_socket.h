// The running station's door for its own command line: `ermolux
// --continue-open-job` and `ermolux --receipt-settled`, run in the working
// folder while a station holds it, reach that station through a Unix socket
// in the folder ("ermolux.sock", for the folder's owner only). One request a
// connection, one line each way:
//
//   continue [taken|not-taken]   ->  "done" or "refused <reason>"
//   voided                       ->  "done" or "refused <reason>"
//   settled                      ->  "done" or "refused <reason>"
//
// Each request is read (within 2 s in all) and answered on a thread of its
// own; the station's loop only carries it out, so a slow or idle client
// holds up nothing else. At most 8 requests are served at once; one more is
// refused "busy" at once.
//
// Without a running station the command line resolves the receipt in the
// ledger itself (station/resolve_receipt.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "intake/station_control.h"
#include "station/station_ports.h"

namespace ermolux {

inline constexpr const char* kControlSocketFile = "ermolux.sock";

// The request a command line sends, and the answer it reads back.
struct ControlLine {
  ControlRequest request = ControlRequest::kContinueOpenJob;
  ControlOptions options;
};
std::string FormatControlLine(const ControlLine& line);
std::optional<ControlLine> ParseControlLine(const std::string& text);

class ControlSocket {
 public:
  // Listens on `path` (an old socket file there is replaced) and answers
  // each request through `answer`, on `loop`. Nothing listens when the
  // socket cannot be made (logged).
  ControlSocket(EventLoop& loop, std::string path,
                std::function<ControlResult(const ControlLine&)> answer);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

 private:
  struct Shared;
  void Accept();
  // Reads one request of `client` and answers it, on a thread of its own.
  static void Serve(const std::shared_ptr<Shared>& shared, EventLoop& loop, int client);

  std::string path_;
  int fd_ = -1;
  EventLoop& loop_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<ReadableWatch> watch_;
};

// The command line's side: sends `line` to the station listening at `path`;
// its answer, or nothing when no station listens there.
std::optional<ControlResult> AskRunningStation(const std::string& path, const ControlLine& line);

}  // namespace ermolux
