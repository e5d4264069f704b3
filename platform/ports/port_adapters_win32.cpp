// The USB identity of the Ports-class devices, from the device manager: kept apart from the port
// list, which the window reads too, so that only the console program carries it.
#include "platform/ports/ports.h"

#include "platform/ports/port_devices_win32.h"

#include <windows.h>

#include <setupapi.h>

namespace {

bool sameName(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

std::string lowerHex(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) return {};
    std::string digits = text.substr(at, 4);
    for (char& c : digits) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    }
    return digits;
}

// "USB\VID_0403&PID_6001&REV_0600" (and FTDI's own bus, "FTDIBUS\COMPORT&VID_0403&PID_6001"):
// the ids after VID_ and PID_.
void readIds(const std::string& id, ports::UsbIdentity& usb) {
    const std::size_t vid = id.find("VID_");
    const std::size_t pid = id.find("PID_");
    if (vid == std::string::npos || pid == std::string::npos) return;
    usb.vendorId = lowerHex(id, vid + 4);
    usb.productId = lowerHex(id, pid + 4);
    usb.present = !usb.vendorId.empty() && !usb.productId.empty();
}

// The hardware id names the ids; a device whose driver gave it none of the USB kind has them in
// its instance id all the same. Maker and product only for what is a USB device.
std::string valueFor(const std::vector<port_devices::PortProperty>& devices, const std::string& port) {
    for (const port_devices::PortProperty& device : devices)
        if (sameName(device.port, port)) return device.value;
    return {};
}

// "\\.\COM5" is COM5.
std::string portNamed(const std::string& device) { return device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device; }

std::vector<ports::UsbIdentity> usbIdentities(const std::vector<ports::Port>& found) {
    std::vector<ports::UsbIdentity> identities(found.size());
    const std::vector<port_devices::PortProperty> hardwareIds = port_devices::portDeviceProperties(SPDRP_HARDWAREID);
    const std::vector<port_devices::PortProperty> instances = port_devices::portDeviceProperties(port_devices::InstanceId);
    const std::vector<port_devices::PortProperty> makers = port_devices::portDeviceProperties(SPDRP_MFG);
    for (std::size_t i = 0; i < found.size(); ++i) {
        ports::UsbIdentity& usb = identities[i];
        const std::string instance = valueFor(instances, found[i].name);
        readIds(valueFor(hardwareIds, found[i].name), usb);
        if (!usb.present) readIds(instance, usb);
        if (!usb.present) continue;
        usb.serial = found[i].serial;
        usb.manufacturer = valueFor(makers, found[i].name);
        // The product as the device manager names it: the port's description, its friendly name.
        usb.product = found[i].description;
    }
    return identities;
}

}  // namespace

namespace ports {

std::vector<UsbIdentity> adaptersOf(const std::vector<Port>& found) { return usbIdentities(found); }

// The adapter as the port list knows it.
UsbIdentity adapterOf(const std::string& device) {
    const std::string name = portNamed(device);
    const std::vector<Port> found = listPorts();
    const std::vector<UsbIdentity> identities = adaptersOf(found);
    for (std::size_t i = 0; i < found.size(); ++i)
        if (sameName(found[i].name, name)) return identities[i];
    return {};
}
UsbIdentity adapterOfUnder(const std::string&, const std::string& device) { return adapterOf(device); }

// The service the device manager runs each port's device with (SPDRP_SERVICE), as the serial
// backend reads it for usbser.
std::vector<std::string> driversOf(const std::vector<Port>& found) {
    const std::vector<port_devices::PortProperty> services = port_devices::portDeviceProperties(SPDRP_SERVICE);
    std::vector<std::string> drivers;
    for (const Port& port : found) drivers.push_back(valueFor(services, port.name));
    return drivers;
}

std::string driverOf(const std::string& device) {
    return valueFor(port_devices::portDeviceProperties(SPDRP_SERVICE), portNamed(device));
}
std::string driverOfUnder(const std::string&, const std::string& device) { return driverOf(device); }


}  // namespace ports
