// A register behind a serial-to-Ethernet converter in raw TCP mode: the
// bytes of the serial line carried over one TCP connection, under the same
// read time-outs as the serial port. The converter keeps its own line
// settings, so the baud rate is accepted and ignored. A connection that drops
// is a device that is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "link/port.h"

namespace ermolux {

// A port name of the settings that names a network address: "tcp:" and the rest.
bool IsTcpPortName(std::string_view name);

struct TcpAddress {
  std::string host;  // a host name, an IPv4 address, or an IPv6 address without its brackets
  std::string port;  // decimal, 1 to 65535
};

// The host and port of "tcp://HOST:PORT" (an IPv6 address in brackets:
// "tcp://[::1]:9100"); nothing for a name without a host or a port, or with
// a port outside 1 to 65535.
std::optional<TcpAddress> ParseTcpPortName(std::string_view name);

class TcpPort : public Port {
 public:
  // How long a connection may take to be made: a converter that does not
  // answer costs no more than the wait for a register that does not answer.
  static constexpr std::chrono::milliseconds kConnectTimeout{3000};

  explicit TcpPort(std::chrono::milliseconds connect_timeout = kConnectTimeout)
      : connect_timeout_(connect_timeout) {}
  ~TcpPort() override;

  // Connects to the address that `name` ("tcp://HOST:PORT") gives, trying
  // each address that the host has in turn within the connect time-out. On
  // failure returns false with errno set (EINVAL for a name that is no
  // address, ETIMEDOUT when nothing answered in time) and a description for
  // the log in OpenFailure.
  bool Open(const std::string& name) override;

  // The converter's own setting: true while connected, and nothing changes.
  bool SetLine(speed_t speed) override;

  std::size_t Write(const char* data, std::size_t size, std::chrono::milliseconds timeout) override;
  std::size_t Read(char* data, std::size_t size, const ReadTimeouts& timeouts) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The connection dropped: the peer closed it or reset it, or it failed.
  // Also seen between exchanges, without taking any byte that waits.
  bool DeviceGone() const override;

  std::string OpenFailure(int err) const override;

 private:
  // Notes a failed transfer: `err` is the errno of the failure (0 for the peer's close).
  void NoteConnectionFailure(int err) const;

  std::chrono::milliseconds connect_timeout_;
  int fd_ = -1;
  mutable bool gone_ = false;
  std::string failure_;  // why the last Open failed
};

}  // namespace ermolux
