// The platform layer of the device link: one serial port over a POSIX file
// descriptor. It opens a device exclusively, sets the line (raw, 8N1, no flow
// control), writes within a time-out and reads under the register's read
// time-outs. The command exchange uses it and nothing else.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace ermolux {

// The device path for a port name of the settings: "com1" to "com9" in any
// letter case name $ERMOLUX_COM1 ... $ERMOLUX_COM9 when set, /dev/ttyS0 ...
// /dev/ttyS8 otherwise (blanks after the name do not count); a name that
// begins with "/" is a device path as it stands. Any other name gives an
// empty text (no device).
std::string DevicePathForPort(const std::string& port);

// The termios speed for a baud text ("9600"; blanks around it allowed), or
// nothing when the text is not a rate that termios knows.
std::optional<speed_t> SpeedFromBaudText(const std::string& baud);

// When a read returns: `size` bytes came, no byte followed the last one
// within `inter_byte_gap`, nothing more within `total` from the start, or the
// end-of-transmission byte (4) arrived.
struct ReadTimeouts {
  std::chrono::milliseconds inter_byte_gap;
  std::chrono::milliseconds total;
};

class SerialPort {
 public:
  SerialPort() = default;
  virtual ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the serial device at `path` for reading and writing, exclusively
  // (TIOCEXCL and flock), without making it the controlling terminal. Only a
  // terminal device is accepted. On failure returns false with errno set.
  bool Open(const std::string& path);

  // Applies `speed`, 8 data bits, no parity, 1 stop bit, no flow control,
  // CLOCAL|CREAD and raw mode to an otherwise empty line setting. False when
  // the port is not open or refuses the setting; the line then keeps what it had.
  bool SetLine(speed_t speed);

  // Writes `size` bytes, waiting at most `timeout` for room; returns the
  // count written (0 when the port is not open or the write fails).
  virtual std::size_t Write(const char* data, std::size_t size, std::chrono::milliseconds timeout);

  // Reads up to `size` bytes under `timeouts`; returns the count read. A port
  // that is not open, or a line that fails, reads as a silent line: nothing,
  // after the total time, so a caller that polls does not spin.
  virtual std::size_t Read(char* data, std::size_t size, const ReadTimeouts& timeouts);

  // Closes the port (lifting its exclusive use first); nothing when closed.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace ermolux
