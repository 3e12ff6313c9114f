// The one place that tells the kinds of port apart by the port name of the
// settings or the command line: a network address "tcp://HOST:PORT" is a
// converter reached over TCP, any other name a serial device.
#pragma once

#include <memory>
#include <string>

#include "link/port.h"

namespace ermolux {

// What Port::Open takes for a port name: the tcp name as it stands (blanks
// after it do not count), or the device path of DevicePathForPort.
std::string PortAddressForName(const std::string& name);

// A closed port of the kind that opens PortAddressForName(name).
std::unique_ptr<Port> MakePortForName(const std::string& name);

}  // namespace ermolux
