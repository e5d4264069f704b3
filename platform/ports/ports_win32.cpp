// Port discovery on Windows: the serial port drivers enter every port they run under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM; the device manager knows the friendly names
// ("USB-SERIAL CH340 (COM5)") and the USB serial numbers of those that came through Plug and Play.
#include "platform/ports/ports.h"

#include "platform/ports/port_devices_win32.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <utility>

namespace {

bool sameName(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

std::vector<ports::Port> serialComm() {
    std::vector<ports::Port> found;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return found;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD nameLength = 256;
        wchar_t data[256];
        DWORD dataBytes = sizeof(data);
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::string name = port_devices::registryText(data, dataBytes);
        if (name.empty()) continue;
        const bool known = std::any_of(found.begin(), found.end(), [&](const ports::Port& p) { return sameName(p.name, name); });
        if (!known) found.push_back({name, {}, "\\\\.\\" + name});
    }
    RegCloseKey(key);
    return found;
}

// The friendly names of the present devices of the Ports class, matched by the PortName their
// device key holds.
void addFriendlyNames(std::vector<ports::Port>& found) {
    for (const port_devices::PortProperty& device : port_devices::portDeviceProperties(SPDRP_FRIENDLYNAME)) {
        // The list shows the port's name beside it already: "USB-SERIAL CH340 (COM5)" says no more.
        std::string description = device.value;
        const std::string suffix = " (" + device.port + ")";
        if (description.size() > suffix.size() && sameName(description.substr(description.size() - suffix.size()), suffix))
            description.resize(description.size() - suffix.size());
        for (ports::Port& port : found)
            if (sameName(port.name, device.port)) port.description = description;
    }
}

// The USB serial numbers, from the devices' instance ids: two adapters of one kind share a
// friendly name, and only these tell them apart.
void addSerialNumbers(std::vector<ports::Port>& found) {
    for (const port_devices::PortProperty& device : port_devices::portDeviceProperties(port_devices::InstanceId))
        for (ports::Port& port : found)
            if (sameName(port.name, device.port)) port.serial = port_devices::usbSerialOf(device.value);
}

// COM ports by number (COM2 before COM10), anything else after them by name.
bool operatorOrder(const ports::Port& a, const ports::Port& b) {
    const auto number = [](const std::string& name) -> unsigned long {
        if (name.size() < 4 || lstrcmpiA(name.substr(0, 3).c_str(), "COM") != 0) return ~0UL;
        unsigned long value = 0;
        for (char c : name.substr(3)) {
            if (c < '0' || c > '9') return ~0UL;
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        return value;
    };
    const unsigned long na = number(a.name);
    const unsigned long nb = number(b.name);
    return na != nb ? na < nb : a.name < b.name;
}

}  // namespace

namespace ports {

std::vector<Port> listPorts() {
    std::vector<Port> found = serialComm();
    addFriendlyNames(found);
    addSerialNumbers(found);
    // A handful of ports: sorted by insertion, a fraction of std::sort's code in a window held to 64 KiB.
    for (std::size_t i = 1; i < found.size(); ++i)
        for (std::size_t j = i; j > 0 && operatorOrder(found[j], found[j - 1]); --j) std::swap(found[j], found[j - 1]);
    return found;
}

// Windows has no tree to read: the registry is the only source.
std::vector<Port> listPortsUnder(const std::string&) { return listPorts(); }

// A converter without its driver shows in the device manager, with a mark that says so; a
// program that takes one away from the port driver, as brltty does on Linux, is not known here.
std::vector<StrandedAdapter> strandedAdapters() { return {}; }
std::vector<StrandedAdapter> strandedAdaptersUnder(const std::string&) { return {}; }

}  // namespace ports
