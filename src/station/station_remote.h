// The station as outside callers reach it (the HTTP intake, the broker
// intake, the command line beside a running station): each request is
// carried to the station's own thread, done there as the window's buttons
// and menus do it, and answered from there. A request waits while a job or
// another handler runs; one that cannot be done in time is answered so.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "intake/station_control.h"

namespace ermolux {

class Station;

class StationRemote : public StationControl {
 public:
  // `to_station` runs a call on the station's thread (posts it there, or
  // runs it at once where the caller is that thread).
  StationRemote(Station& station, std::function<void(std::function<void()>)> to_station,
                std::chrono::milliseconds limit = std::chrono::minutes(2));

  ControlResult Start() override;
  ControlResult Stop() override;
  ControlResult ContinueOpenJob(std::optional<bool> in_flight_taken) override;
  ControlResult ReceiptSettled() override;
  ControlResult ReceiptVoided() override;
  ControlResult XReport() override;
  ControlResult ZReport() override;

 private:
  ControlResult OnStation(const std::function<ControlResult()>& call);
  // Settled or voided at the register: the station told, and what is said when done.
  ControlResult AtTheRegister(bool voided, const char* done);

  Station& station_;
  std::function<void(std::function<void()>)> to_station_;
  std::chrono::milliseconds limit_;
};

}  // namespace ermolux
