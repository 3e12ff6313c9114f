/*
 * Both functions branch on the same IsTcpPortName test, so the address made for a name suits the
 * kind of port made for it.
 */
#include "link/port_for_name.h"

#include "link/serial_port.h"
#include "link/tcp_port.h"

namespace ermolux {

std::string PortAddressForName(const std::string& name) {
  if (IsTcpPortName(name)) return name.substr(0, name.find_last_not_of(' ') + 1);
  return DevicePathForPort(name);
}

std::unique_ptr<Port> MakePortForName(const std::string& name) {
  if (IsTcpPortName(name)) return std::make_unique<TcpPort>();
  return std::make_unique<SerialPort>();
}

}  // namespace ermolux
