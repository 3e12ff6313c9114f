/*
 * Carries requests to the station's thread and turns its answers into a result with a text for
 * people and a code for programs. Each request is wrapped in a call, handed to to_station_ and
 * awaited for at most limit_. Resolving an open receipt reads its holder before acting, in the
 * same call, so that the result can name the job and a refusal can be matched to its cause.
 */
#include "station/station_remote.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ledger/ledger.h"
#include "station/reports.h"
#include "station/station.h"

namespace ermolux {

StationRemote::StationRemote(Station& station, std::function<void(std::function<void()>)> to_station,
                             std::chrono::milliseconds limit)
    : station_(station), to_station_(std::move(to_station)), limit_(limit) {}

namespace {

// Why a resolution of the receipt `holder` (none: nothing open) was refused,
// for programs; the checks in the order the job runner makes them.
std::string ResolutionRefusal(const std::optional<LedgerJob>& holder, bool continuing,
                              std::optional<bool> in_flight_taken) {
  if (!holder) return "no-open-receipt";
  if (!continuing) return "ledger-failed";
  // From here on only continuing is concerned, and the first match wins. A job with status kOpen,
  // same_boot true, in_flight 4 and no word from the operator gives "in-flight-unknown"; with that
  // word given, the ledger is named.
  if (holder->status != LedgerStatus::kOpen) return "no-command-left";
  if (!holder->same_boot) return "records-may-be-lost";
  if (holder->in_flight != 0 && !in_flight_taken) return "in-flight-unknown";
  return "ledger-failed";
}

}  // namespace

ControlResult StationRemote::OnStation(const std::function<ControlResult()>& call) {
  // Shared, because std::function needs a copyable callable and the call may run after this
  // function has stopped waiting and returned.
  auto promise = std::make_shared<std::promise<ControlResult>>();
  std::future<ControlResult> answer = promise->get_future();
  to_station_([promise, call] { promise->set_value(call()); });
  // Running out of time does not withdraw the call: it may still run later, and its answer is then
  // unread.
  if (answer.wait_for(limit_) != std::future_status::ready)
    return {false, "the station is busy (a job or a dialog); nothing was done yet", "busy"};
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The station's loop ended without running the call.
    return {false, "the program is ending", "ending"};
  }
}

ControlResult StationRemote::Start() {
  return OnStation([this] { return station_.RemoteStartPrinting(); });
}

ControlResult StationRemote::Stop() {
  return OnStation([this] { return station_.RemoteStopPrinting(); });
}

ControlResult StationRemote::ContinueOpenJob(std::optional<bool> in_flight_taken) {
  return OnStation([this, in_flight_taken] {
    const std::optional<LedgerJob> holder = station_.OpenReceipt();
    const std::optional<std::string> refused = station_.ContinueOpenJob(in_flight_taken);
    if (refused) return ControlResult{false, *refused, ResolutionRefusal(holder, true, in_flight_taken)};
    return ControlResult{true, "the job " + (holder ? holder->identity.path : std::string()) +
                                   " goes on from its next command"};
  });
}

ControlResult StationRemote::ReceiptSettled() {
  return AtTheRegister(false, " is settled; the rest of its job is not sent");
}

ControlResult StationRemote::ReceiptVoided() {
  return AtTheRegister(true, " was voided; its job prints again, whole, in a new receipt");
}

ControlResult StationRemote::AtTheRegister(bool voided, const char* done) {
  return OnStation([this, voided, done] {
    const std::optional<LedgerJob> holder = station_.OpenReceipt();
    const std::optional<std::string> refused =
        voided ? station_.ReceiptVoided() : station_.ReceiptSettled();
    // With continuing false, the code is "no-open-receipt" without a holder and "ledger-failed"
    // otherwise.
    if (refused) return ControlResult{false, *refused, ResolutionRefusal(holder, false, std::nullopt)};
    return ControlResult{true,
                         "the receipt of " + (holder ? holder->identity.path : std::string()) + done};
  });
}

ControlResult StationRemote::XReport() {
  // The entry is picked by position, so this request depends on the order of ReportEntries.
  return OnStation([this] { return station_.RemoteReport(ReportEntries()[0]); });
}

ControlResult StationRemote::ZReport() {
  return OnStation([this] { return station_.RemoteReport(DailyZReport()); });
}

}  // namespace ermolux
