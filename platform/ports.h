#pragma once
// The serial ports that exist right now, read afresh on every call (adapters come and go).
//
//   listPorts       the ports of this machine, in the order an operator looks for them
//   listPortsUnder  POSIX only: the same, reading <root>/sys and <root>/dev, so a test can hand
//                   it a tree of its own
//
// The name offered is one the port-name mapping turns back into the same device:
//   Linux    COMn for the built-in port ttyS(n-1) (COM1 = ttyS0), the kernel's name for every
//            other port (ttyUSB0, ttyACM0, ttyAMA0), which the mapping looks up under /dev
//   Windows  the name Windows gives it (COM1, COM12)
// Only ports with a device behind them are listed: no pseudo-terminals, no consoles, and no
// built-in port that the kernel knows of but found no UART for.
//
// Texts are UTF-8. Reads only what the system publishes about its ports (sysfs, /dev links, the
// registry and the device manager's data); never opens a port.
// Built by ports_posix.cpp or ports_win32.cpp.

#include <string>
#include <vector>

namespace ports {

struct Port {
    std::string name;         // what the operator types: COM1, ttyUSB0
    std::string description;  // what the system says about it (USB product and maker, a friendly name); may be empty
    std::string device;       // the device it is: /dev/ttyUSB0, \\.\COM5
};

std::vector<Port> listPorts();
std::vector<Port> listPortsUnder(const std::string& root);

}  // namespace ports
