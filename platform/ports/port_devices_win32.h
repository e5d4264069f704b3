#pragma once
// What the device manager knows about the serial ports that came through Plug and Play: the
// present devices of the Ports class, each matched to its port by the PortName its device key
// holds. Read by the port list (friendly names) and by the serial backend (which driver runs a
// port). Windows only.
//
//   portDeviceProperties  for each present Ports-class device that names its port: the port's
//                         name and one registry property of the device (SPDRP_FRIENDLYNAME,
//                         SPDRP_SERVICE, ..., or InstanceId); devices without it are left out
//   portNameOf            the port a device runs, from the PortName of its device key; empty if
//                         it names none
//   usbSerialOf           the USB serial number an instance id carries, or empty
//   registryText          a registry string (UTF-16, as stored, terminating zeros and all) in UTF-8;
//                         a REG_MULTI_SZ keeps the zeros between its strings

#include <windows.h>

#include <setupapi.h>

#include <string>
#include <vector>

namespace port_devices {

// The Ports device class (devguid.h's GUID_DEVCLASS_PORTS), spelt out so no GUID library is needed.
inline constexpr GUID PortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Not a registry property: the device's instance id (USB\VID_0403&PID_6001\A50285BI), for
// portDeviceProperties.
inline constexpr unsigned long InstanceId = ~0UL;

struct PortProperty {
    std::string port;   // COM5
    std::string value;  // "USB-SERIAL CH340 (COM5)", "usbser"
};

std::vector<PortProperty> portDeviceProperties(unsigned long property);
std::string usbSerialOf(const std::string& instance);
std::string portNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device);
std::string registryText(const wchar_t* data, unsigned long bytes);

}  // namespace port_devices
