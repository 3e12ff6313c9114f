#include "station/station_remote.h"

#include <future>
#include <memory>
#include <utility>

#include "station/reports.h"
#include "station/station.h"

namespace ermolux {

StationRemote::StationRemote(Station& station, std::function<void(std::function<void()>)> to_station,
                             std::chrono::milliseconds limit)
    : station_(station), to_station_(std::move(to_station)), limit_(limit) {}

ControlResult StationRemote::OnStation(const std::function<ControlResult()>& call) {
  auto promise = std::make_shared<std::promise<ControlResult>>();
  std::future<ControlResult> answer = promise->get_future();
  to_station_([promise, call] { promise->set_value(call()); });
  if (answer.wait_for(limit_) != std::future_status::ready)
    return {false, "the station is busy (a job or a dialog); nothing was done yet"};
  return answer.get();
}

ControlResult StationRemote::Start() {
  return OnStation([this] { return station_.RemoteStartPrinting(); });
}

ControlResult StationRemote::Stop() {
  return OnStation([this] { return station_.RemoteStopPrinting(); });
}

ControlResult StationRemote::ContinueOpenJob(std::optional<bool> in_flight_taken) {
  return OnStation([this, in_flight_taken] {
    const std::optional<std::string> refused = station_.ContinueOpenJob(in_flight_taken);
    return ControlResult{!refused, refused.value_or("")};
  });
}

ControlResult StationRemote::ReceiptSettled() {
  return OnStation([this] {
    const std::optional<std::string> refused = station_.ReceiptSettled();
    return ControlResult{!refused, refused.value_or("")};
  });
}

ControlResult StationRemote::XReport() {
  return OnStation([this] { return station_.RemoteReport(ReportEntries()[0]); });
}

ControlResult StationRemote::ZReport() {
  return OnStation([this] { return station_.RemoteReport(DailyZReport()); });
}

}  // namespace ermolux
