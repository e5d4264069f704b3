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
        if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(value),
                                               sizeof(value), &bytes))
            continue;
        found.push_back({std::move(port), registryText(value, bytes)});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}

}  // namespace port_devices
