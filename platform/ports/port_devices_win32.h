#pragma once
// What the device manager knows about the serial ports that came through Plug and Play: the
// present devices of the Ports class, each matched to its port by the PortName its device key
// holds. Read by the port list (friendly names) and by the serial backend (which driver runs a
// port). Windows only.
//
//   portDeviceProperties  for each present Ports-class device that names its port: the port's
//                         name and one registry property of the device (SPDRP_FRIENDLYNAME,
//                         SPDRP_SERVICE, ...); devices without that property are left out
//   registryText          a registry string (UTF-16, as stored, terminating zeros and all) in UTF-8

#include <string>
#include <vector>

namespace port_devices {

struct PortProperty {
    std::string port;   // COM5
    std::string value;  // "USB-SERIAL CH340 (COM5)", "usbser"
};

std::vector<PortProperty> portDeviceProperties(unsigned long property);
std::string registryText(const wchar_t* data, unsigned long bytes);

}  // namespace port_devices
