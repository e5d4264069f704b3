#pragma once
// What the device manager knows about the serial ports that came through Plug and Play: the
// present devices of the Ports class, each matched to its port by the PortName its device key
// holds. Read by the port list (friendly names) and by the serial backend (which driver runs a
// port). Windows only.
//
//   portDeviceProperties  for each present Ports-class device that names its port: the port's
//                         name and one registry property of the device (SPDRP_FRIENDLYNAME,
//                         SPDRP_SERVICE, ...); devices without that property are left out
//   portDeviceInstances   the same for the device's instance id (USB\VID_0403&PID_6001\A50285BI)
//   registryText          a registry string (UTF-16, as stored, terminating zeros and all) in UTF-8;
//                         of a REG_MULTI_SZ the first string

#include <string>
#include <vector>

namespace port_devices {

struct PortProperty {
    std::string port;   // COM5
    std::string value;  // "USB-SERIAL CH340 (COM5)", "usbser"
};

std::vector<PortProperty> portDeviceProperties(unsigned long property);
std::vector<PortProperty> portDeviceInstances();
std::string registryText(const wchar_t* data, unsigned long bytes);

}  // namespace port_devices
