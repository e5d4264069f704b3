#include "tests/platform/setupapi_stand_in.h"

#include "tests/platform/kernel32_stand_in.h"

#include <cstring>

SetupApiStandIn deviceManager;

namespace {

// Only ever compared, never dereferenced. Every enumeration gets this same handle, so listsOpen
// alone tells how many are open.
const HDEVINFO StandInList = reinterpret_cast<HDEVINFO>(static_cast<ULONG_PTR>(0x5E7A));
// Device keys: this base plus the device's index.
constexpr ULONG_PTR KeyBase = 0x6E70;

// The range follows the current device list: with two devices, 0x6E70 and 0x6E71 are ours and
// 0x6E72 goes on to the real registry. With no devices, no key is ours.
bool ourKey(HKEY key) {
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    return value >= KeyBase && value < KeyBase + deviceManager.devices.size();
}

// The pointer leads into the devices vector, so it holds only until the list is replaced.
const PortDevice* deviceOf(PSP_DEVINFO_DATA data) {
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst >= deviceManager.devices.size())
        return nullptr;
    return &deviceManager.devices[data->DevInst];
}

// A REG_SZ as the registry hands it out: with its terminating zero, ERROR_MORE_DATA when it
// does not fit.
LONG copyString(const std::wstring& text, LPDWORD type, LPBYTE buffer, DWORD bufferBytes, LPDWORD bytesOut) {
    // Bytes, not characters, and the terminator counts: "COM3" takes (4 + 1) * 2 = 10 with the
    // two-byte wchar_t of Windows.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (type != nullptr) *type = REG_SZ;
    // Set before the buffer is looked at, so a caller whose buffer is null or too small still
    // learns the size it needs.
    if (bytesOut != nullptr) *bytesOut = bytes;
    if (buffer == nullptr) return ERROR_SUCCESS;
    if (bufferBytes < bytes) return ERROR_MORE_DATA;
    std::memcpy(buffer, text.c_str(), bytes);
    return ERROR_SUCCESS;
}

HMODULE advapi32() { return LoadLibraryA("advapi32.dll"); }

HDEVINFO WINAPI standInGetClassDevsW(const GUID* classGuid, PCWSTR, HWND, DWORD flags) {
    // A null class is recorded as a zero GUID, which keeps classes and flags at one entry per
    // call, matched by position.
    deviceManager.classes.push_back(classGuid != nullptr ? *classGuid : GUID{});
    deviceManager.flags.push_back(flags);
    ++deviceManager.listsOpen;
    return StandInList;
}

BOOL WINAPI standInEnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA data) {
    if (list != StandInList || data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= deviceManager.devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // This index is the whole link between the enumeration and the later calls; the other fields
    // stay as the caller left them.
    data->DevInst = index;
    return TRUE;
}

HKEY WINAPI standInOpenDevRegKey(HDEVINFO list, PSP_DEVINFO_DATA data, DWORD, DWORD, DWORD keyType, REGSAM) {
    if (list != StandInList || deviceOf(data) == nullptr || keyType != DIREG_DEV) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // SetupDiOpenDevRegKey reports failure with INVALID_HANDLE_VALUE, not with a null key.
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    ++deviceManager.keysOpen;
    return reinterpret_cast<HKEY>(KeyBase + data->DevInst);
}

BOOL WINAPI standInGetDeviceRegistryPropertyW(HDEVINFO list, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                              PBYTE buffer, DWORD bufferBytes, PDWORD required) {
    // Recorded before any check, so refused queries show up in the record too.
    deviceManager.properties.push_back(property);
    const PortDevice* device = list == StandInList ? deviceOf(data) : nullptr;
    if (device == nullptr || property != SPDRP_SERVICE || device->service.empty()) {
        // An unknown list or device is a bad parameter; a known device without the requested
        // property is ERROR_INVALID_DATA.
        SetLastError(device == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_DATA);
        return FALSE;
    }
    const LONG status = copyString(device->service, type, buffer, bufferBytes, required);
    // copyString speaks the registry's language; SetupAPI callers expect ERROR_INSUFFICIENT_BUFFER
    // for the same condition.
    if (status != ERROR_SUCCESS) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return status == ERROR_SUCCESS;
}

BOOL WINAPI standInDestroyDeviceInfoList(HDEVINFO list) {
    if (list != StandInList) return FALSE;
    --deviceManager.listsOpen;
    return TRUE;
}

LONG WINAPI standInRegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                   LPDWORD bytes) {
    if (!ourKey(key)) {
        // Looked up by name because a plain call would go through the import pointer defined below
        // and land in this function again.
        const auto real = reinterpret_cast<decltype(&RegQueryValueExW)>(
            reinterpret_cast<void*>(GetProcAddress(advapi32(), "RegQueryValueExW")));
        return real(key, name, reserved, type, data, bytes);
    }
    const PortDevice& device = deviceManager.devices[reinterpret_cast<ULONG_PTR>(key) - KeyBase];
    if (name == nullptr || std::wstring(name) != L"PortName" || device.portName.empty()) return ERROR_FILE_NOT_FOUND;
    // `*bytes` is the capacity on the way in and the size on the way out; it is passed by value
    // here, before copyString overwrites it.
    return copyString(device.portName, type, data, bytes != nullptr ? *bytes : 0, bytes);
}

LONG WINAPI standInRegCloseKey(HKEY key) {
    if (!ourKey(key)) {
        const auto real =
            reinterpret_cast<decltype(&RegCloseKey)>(reinterpret_cast<void*>(GetProcAddress(advapi32(), "RegCloseKey")));
        return real(key);
    }
    --deviceManager.keysOpen;
    return ERROR_SUCCESS;
}

}  // namespace

// The import pointers the program's calls go through (see kernel32_stand_in.cpp).
extern "C" {
decltype(&SetupDiGetClassDevsW) __imp_SetupDiGetClassDevsW KLEMMBIT_IMPORT_POINTER(SetupDiGetClassDevsW, 16) = standInGetClassDevsW;
decltype(&SetupDiEnumDeviceInfo) __imp_SetupDiEnumDeviceInfo KLEMMBIT_IMPORT_POINTER(SetupDiEnumDeviceInfo, 12) = standInEnumDeviceInfo;
decltype(&SetupDiOpenDevRegKey) __imp_SetupDiOpenDevRegKey KLEMMBIT_IMPORT_POINTER(SetupDiOpenDevRegKey, 24) = standInOpenDevRegKey;
decltype(&SetupDiGetDeviceRegistryPropertyW) __imp_SetupDiGetDeviceRegistryPropertyW KLEMMBIT_IMPORT_POINTER(SetupDiGetDeviceRegistryPropertyW, 28) = standInGetDeviceRegistryPropertyW;
decltype(&SetupDiDestroyDeviceInfoList) __imp_SetupDiDestroyDeviceInfoList KLEMMBIT_IMPORT_POINTER(SetupDiDestroyDeviceInfoList, 4) = standInDestroyDeviceInfoList;
decltype(&RegQueryValueExW) __imp_RegQueryValueExW KLEMMBIT_IMPORT_POINTER(RegQueryValueExW, 24) = standInRegQueryValueExW;
decltype(&RegCloseKey) __imp_RegCloseKey KLEMMBIT_IMPORT_POINTER(RegCloseKey, 4) = standInRegCloseKey;
}

void listPortDevices(std::vector<PortDevice> devices) {
    // Starts from a fresh record, so the open counts return to zero as well; lists and keys should
    // be given back before this call.
    deviceManager = SetupApiStandIn{};
    deviceManager.devices = std::move(devices);
}
