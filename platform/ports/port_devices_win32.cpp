// The Ports-class devices through SetupAPI, the device manager's own view of them.
#include "platform/ports/port_devices_win32.h"

#include <windows.h>

#include <setupapi.h>

namespace {

// The Ports device class (devguid.h's GUID_DEVCLASS_PORTS), spelt out so no GUID library is needed.
constexpr GUID PortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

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
    return named ? port_devices::registryText(portName, bytes) : std::string();
}

}  // namespace

namespace port_devices {

std::string registryText(const wchar_t* data, unsigned long bytes) {
    int size = 0;
    while (size < static_cast<int>(bytes / sizeof(wchar_t)) && data[size] != L'\0') ++size;
    const int length = size > 0 ? WideCharToMultiByte(CP_UTF8, 0, data, size, nullptr, 0, nullptr, nullptr) : 0;
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, data, size, text.data(), length, nullptr, nullptr);
    return text;
}

// Each present Ports-class device that names its port, with what `read` takes from it; a device
// it takes nothing from is left out.
template <typename Read>
std::vector<PortProperty> eachPortDevice(Read read) {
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
        if (!read(devices, device, value, bytes)) continue;
        found.push_back({std::move(port), registryText(value, bytes)});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}

std::vector<PortProperty> portDeviceProperties(unsigned long property) {
    return eachPortDevice([property](HDEVINFO devices, SP_DEVINFO_DATA& device, wchar_t (&value)[256], DWORD& bytes) {
        DWORD type = 0;
        return SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type, reinterpret_cast<BYTE*>(value),
                                                 sizeof(value), &bytes) != FALSE;
    });
}

std::vector<PortProperty> portDeviceInstances() {
    return eachPortDevice([](HDEVINFO devices, SP_DEVINFO_DATA& device, wchar_t (&value)[256], DWORD& bytes) {
        DWORD characters = 0;
        if (!SetupDiGetDeviceInstanceIdW(devices, &device, value, 256, &characters)) return false;
        bytes = characters * sizeof(wchar_t);
        return true;
    });
}

}  // namespace port_devices
