// The platform layer of the device link: one serial port over a POSIX file
// descriptor. It opens a device exclusively, sets the line (raw, 8N1, no flow
// control), writes within a time-out and reads under the register's read
// time-outs. The command exchange uses it and nothing else.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "link/port.h"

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

class SerialPort : public Port {
 public:
  SerialPort() = default;
  ~SerialPort() override;

  // Opens the serial device at `path` for reading and writing, exclusively
  // (TIOCEXCL and flock), without making it the controlling terminal. Only a
  // terminal device is accepted. On failure returns false with errno set.
  bool Open(const std::string& path) override;

  // Applies `speed`, 8 data bits, no parity, 1 stop bit, no flow control,
  // CLOCAL|CREAD and raw mode to an otherwise empty line setting. False when
  // the port is not open or refuses the setting; the line then keeps what it had.
  bool SetLine(speed_t speed) override;

  // Writes `size` bytes, waiting at most `timeout` for room; returns the
  // count written (0 when the port is not open or the write fails).
  std::size_t Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) override;

  // Reads up to `size` bytes under `timeouts`; returns the count read. A port
  // that is not open, or a line that fails, reads as a silent line: nothing,
  // after the total time, so a caller that polls does not spin.
  std::size_t Read(char* data, std::size_t size, const ReadTimeouts& timeouts) override;

  // Closes the port (lifting its exclusive use first); nothing when closed.
  void Close() override;

  bool IsOpen() const override { return fd_ >= 0; }
  int fd() const { return fd_; }

  // A hang-up (POLLHUP, POLLERR, POLLNVAL) or an I/O error (EIO, ENXIO)
  // that a read or a write met since the port was opened. Asks the system
  // nothing: an unplugged device shows at the next write or read.
  bool DeviceGone() const override;
  // The same, asking the line (one poll() without waiting) for a hang-up
  // since the last transfer.
  bool ProbeDeviceGone() const override;

 private:
  // Notes a failed transfer: `err` is the errno of the failure (0 for a hang-up).
  void NoteLineFailure(int err);

  int fd_ = -1;
  mutable bool gone_ = false;
};

}  // namespace ermolux
