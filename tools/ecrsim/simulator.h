// The simulated register on a pseudo-terminal: reads commands ended by a
// carriage return, logs them, answers them by the rules of the options
// (paced at the baud rate when one is given) and renders what it prints. It
// keeps the terminal's other side open itself, so a client may close and
// reopen the port as often as it likes.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "command_log.h"
#include "receipt_renderer.h"
#include "responder.h"
#include "sim_options.h"

namespace ecrsim {

class Simulator {
 public:
  // Creates the pseudo-terminal (and the symbolic link, the log). Throws
  // std::runtime_error when it cannot.
  explicit Simulator(SimOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The device path that a client opens.
  const std::string& DevicePath() const { return device_path_; }

  // Serves the terminal until Stop().
  void Run();
  // Asks Run() to return; safe from a signal handler and from another thread.
  void Stop();

  // Thread-safe copies of what happened so far.
  std::vector<std::string> Commands() const;
  std::string ReceiptText() const;

  // Writes the rendered receipt where the options say: a file, and standard
  // output (for "-" or --print) only when `at_exit`.
  void WriteReceipt(bool at_exit) const;

 private:
  using Clock = std::chrono::steady_clock;

  // Frames the bytes that came into commands and handles each.
  void Consume(const char* bytes, std::size_t size, Clock::time_point arrived);
  void Handle(const std::string& command, Clock::time_point received_at);
  // Sleeps until `until`; false when Stop() came first.
  bool SleepUntil(Clock::time_point until);
  // Writes `bytes` to the terminal from `start` on: at once, or one byte a
  // byte time when pacing. False when Stop() came first.
  bool Send(const std::string& bytes, Clock::time_point start);
  Clock::duration ByteTime() const;

  SimOptions options_;
  int master_ = -1;
  int slave_ = -1;  // kept open so that the terminal lives between clients
  int stop_pipe_[2] = {-1, -1};
  std::string device_path_;
  bool made_link_ = false;
  CommandLog log_;
  Responder responder_;

  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  ReceiptRenderer renderer_;

  std::string pending_;
  Clock::time_point wire_free_{};  // when the line has carried every byte so far
};

}  // namespace ecrsim
