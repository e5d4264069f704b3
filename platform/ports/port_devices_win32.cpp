// The Ports-class devices through SetupAPI, the device manager's own view of them.
#include "platform/ports/port_devices_win32.h"

#include <windows.h>

#include <setupapi.h>

namespace port_devices {

// The port a device runs, from the PortName value of its device key; empty if it names none.
std::string portNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t portName[64];
    DWORD bytes = sizeof(portName);
    DWORD type = 0;
    const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName), &bytes) ==
                           ERROR_SUCCESS &&
                       type == REG_SZ;
    RegCloseKey(key);
    return named ? registryText(portName, bytes) : std::string();
}


std::string registryText(const wchar_t* data, unsigned long bytes) {
    int size = static_cast<int>(bytes / sizeof(wchar_t));
    while (size > 0 && data[size - 1] == L'\0') --size;
    const int length = size > 0 ? WideCharToMultiByte(CP_UTF8, 0, data, size, nullptr, 0, nullptr, nullptr) : 0;
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, data, size, text.data(), length, nullptr, nullptr);
    return text;
}

std::vector<PortProperty> portDeviceProperties(unsigned long property) {
    std::vector<PortProperty> found;
    HDEVINFO devices = SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        std::string port = portNameOf(devices, device);
        if (port.empty()) continue;
        wchar_t value[256];
        DWORD bytes = 0;
        DWORD type = 0;
        const bool got = property == InstanceId
                             ? SetupDiGetDeviceInstanceIdW(devices, &device, value, 256, &bytes) && (bytes *= sizeof(wchar_t))
                             : SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                                                 reinterpret_cast<BYTE*>(value), sizeof(value), &bytes);
        if (!got) continue;
        found.push_back({std::move(port), registryText(value, bytes)});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}

// A USB device with a serial number has it as the last part of its instance id
// ("USB\VID_0403&PID_6001\A50285BI"); one without gets a made-up part with '&' in it
// ("5&2c8b2d3&0&1"). FTDI's driver puts it in the middle, with the port's letter after it
// ("FTDIBUS\VID_0403+PID_6001+A50285BIA\0000").
std::string usbSerialOf(const std::string& instance) {
    const std::size_t first = instance.find('\\');
    const std::size_t last = instance.rfind('\\');
    if (first == std::string::npos || first == last) return {};
    // Bus names are upper case as Windows writes them, whatever case the hardware ids have.
    const std::string_view bus(instance.data(), first);
    if (bus == "USB") {
        const std::string_view part = std::string_view(instance).substr(last + 1);
        return part.find('&') == std::string_view::npos ? std::string(part) : std::string();
    }
    const std::size_t plus = instance.rfind('+', last);
    if (bus != "FTDIBUS" || plus == std::string::npos || plus < first || last - plus < 3) return {};
    return instance.substr(plus + 1, last - plus - 2);
}

}  // namespace port_devices
