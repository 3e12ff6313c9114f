// The station's logic (see station_in_folder.h) against a scripted register
// on a pseudo-terminal named through ERMOLUX_COM1: the real serial link end
// to end. The exchange waits only briefly for answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "pty_register.h"
#include "station_in_folder.h"

namespace ermolux::testing {

class StationFixture : public StationInFolder {
 protected:
  StationFixture() : StationInFolder("ermolux_station") {}

  void SetUp() override {
    StationInFolder::SetUp();
    setenv("ERMOLUX_COM1", register_.path().c_str(), 1);
  }
  void TearDown() override {
    StationInFolder::TearDown();
    unsetenv("ERMOLUX_COM1");
  }

  // The scripted register's commands.
  std::vector<std::string> Sent() const { return register_.Commands(); }

  PtyRegister register_;

 private:
  // Short waits: an unanswered command costs four waits of 200 ms (long
  // enough that a loaded machine still answers in time).
  void AddLink(StationOptions& options) override {
    options.link_timings.answer_wait = std::chrono::milliseconds(200);
    options.link_timings.read_total = std::chrono::milliseconds(20);
  }
};

}  // namespace ermolux::testing
