// The device link's platform layer: the narrow interface through which the
// command exchange reaches the register. `SerialPort` implements it over a
// POSIX terminal device and `TcpPort` over a TCP connection to a
// serial-to-Ethernet converter, for the programs; tests put a scripted
// in-memory port in its place.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

namespace ermolux {

// When a read returns: `size` bytes came, no byte followed the last one
// within `inter_byte_gap`, nothing more within `total` from the start, or the
// end-of-transmission byte (4) arrived.
struct ReadTimeouts {
  std::chrono::milliseconds inter_byte_gap;
  std::chrono::milliseconds total;
};

class Port {
 public:
  Port() = default;
  virtual ~Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Opens the device at `path` exclusively; false with errno set on failure.
  virtual bool Open(const std::string& path) = 0;
  // Why the last Open failed, for the log, given the errno it left.
  virtual std::string OpenFailure(int err) const { return std::strerror(err); }
  // Sets the line to `speed`, 8N1, raw, no flow control; false when refused.
  virtual bool SetLine(speed_t speed) = 0;
  // Closes the port; nothing when it is closed.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Writes `size` bytes, waiting at most `timeout` for room; returns the count written.
  virtual std::size_t Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) = 0;
  // Reads up to `size` bytes under `timeouts`; returns the count read. A port
  // that is not open or a line that fails reads as a silent line: nothing,
  // after the total time.
  virtual std::size_t Read(char* data, std::size_t size, const ReadTimeouts& timeouts) = 0;

  // The device is gone: the line hung up or failed with an I/O error, or the
  // connection dropped. Asked before every write of a command, so it costs
  // nothing where the port's transfers see the loss themselves (a serial
  // line: a hang-up, EIO or ENXIO). Cleared by Open and Close.
  virtual bool DeviceGone() const = 0;
  // The same, looking at the line now without waiting and without taking a
  // byte: a hang-up since the last transfer counts too. One system call, for
  // the checks between jobs, not for every command.
  virtual bool ProbeDeviceGone() const { return DeviceGone(); }
};

}  // namespace ermolux
