// Helpers of the device link's tests on pseudo-terminals: the register
// simulator running on its own thread, and a serial port that records the
// size of every write it passes on.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "support/scratch_dir.h"
#include "simulator.h"

namespace ermolux::testing {

// The simulator serving its pseudo-terminal on a thread for the life of the object.
class SimulatorThread {
 public:
  explicit SimulatorThread(ecrsim::SimOptions options = {})
      : simulator_(std::move(options)), thread_([this] { simulator_.Run(); }) {}
  ~SimulatorThread() {
    simulator_.Stop();
    thread_.join();
  }
  SimulatorThread(const SimulatorThread&) = delete;
  SimulatorThread& operator=(const SimulatorThread&) = delete;

  const std::string& path() const { return simulator_.DevicePath(); }
  ecrsim::Simulator& simulator() { return simulator_; }
  std::vector<std::string> Commands() const { return simulator_.Commands(); }

 private:
  ecrsim::Simulator simulator_;
  std::thread thread_;
};

// A real serial port that also keeps the size of each write.
class RecordingPort : public SerialPort {
 public:
  explicit RecordingPort(std::vector<std::size_t>& sizes) : sizes_(sizes) {}
  std::size_t Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) override {
    sizes_.push_back(size);
    return SerialPort::Write(data, size, timeout);
  }

 private:
  std::vector<std::size_t>& sizes_;
};

inline std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace ermolux::testing
