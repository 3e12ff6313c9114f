// The simulated register on a pseudo-terminal: reads commands ended by a
// carriage return, logs them, answers them by the rules of the options
// (paced at the baud rate when one is given) and renders what it prints. It
// keeps the terminal's other side open itself, so a client may close and
// reopen the port as often as it likes. Faults of the line (see SimOptions):
// the terminal closed after N commands, the link removed with it, a new
// terminal coming back after a pause. With a TCP port in the options it
// stands behind a serial-to-Ethernet converter instead: it listens on the
// loopback address and serves one connection at a time with the same
// behaviour; a fault closes the connection and the listener.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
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

  // The device path that a client opens. Read it from another thread only
  // while no terminal can come back (see CurrentDevicePath).
  const std::string& DevicePath() const { return device_path_; }
  // The device path now, from any thread; empty while the terminal is closed.
  std::string CurrentDevicePath() const;
  // Called on the serving thread with the device path of each terminal that
  // comes back after a close (--return-after).
  void OnNewDevice(std::function<void(const std::string&)> listener) {
    on_new_device_ = std::move(listener);
  }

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
  void Answer(const Reply& reply, Clock::time_point received_at);
  // Sleeps until `until`; false when Stop() came first.
  bool SleepUntil(Clock::time_point until);
  // Writes `bytes` to the terminal from `start` on: at once, or one byte a
  // byte time when pacing. False when Stop() came first.
  bool Send(const std::string& bytes, Clock::time_point start);
  Clock::duration ByteTime() const;
  // Creates the pseudo-terminal and the link, or the listener. Throws std::runtime_error.
  void OpenTerminal();
  void Listen();
  // Takes the next connection, if one waits.
  void Accept();
  // Ends the connection that the client closed; the next one may come.
  void EndConnection();
  // Writes what it can of `bytes`; as write(2).
  ssize_t WriteSome(const char* bytes, std::size_t size);
  bool OverTcp() const { return options_.tcp_port >= 0; }
  // Closes the terminal once the client has read what was written to it (a
  // second at most); removes the link too when `remove_link`.
  void CloseTerminal(bool remove_link);
  void RemoveOwnLink();

  SimOptions options_;
  int master_ = -1;    // the terminal's master side, or the TCP connection
  int slave_ = -1;     // kept open so that the terminal lives between clients
  int listener_ = -1;  // the listening TCP socket
  int tcp_port_ = 0;   // the port it listens on
  int stop_pipe_[2] = {-1, -1};
  std::string device_path_;
  bool made_link_ = false;
  std::string link_target_;  // what the link was made to point at
  CommandLog log_;
  Responder responder_;

  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  ReceiptRenderer renderer_;

  std::function<void(const std::string&)> on_new_device_;
  int handled_ = 0;        // commands received so far
  bool closed_ = false;    // the terminal was closed by a fault option
  bool returned_ = false;  // ... and has come back
  Clock::time_point closed_at_{};

  std::string pending_;
  Clock::time_point wire_free_{};  // when the line has carried every byte so far
};

}  // namespace ecrsim
