// The Windows port discovery under Wine, with ports of the test's own entered where the serial
// drivers enter theirs (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, a key that lives only as long as the
// wineserver): the order the operator finds them in, and the device each opens.
#include "platform/ports/ports.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t SerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Enters each port under a driver name of the test's own, and takes them out again at the end.
class EnteredPorts {
public:
    explicit EnteredPorts(const std::vector<std::wstring>& names) {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SerialComm, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                            &key_, nullptr) != ERROR_SUCCESS)
            return;
        for (const std::wstring& name : names) {
            const std::wstring driver = L"\\Device\\KlemmbitTest" + std::to_wstring(drivers_.size());
            const auto bytes = static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t));
            if (RegSetValueExW(key_, driver.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), bytes) !=
                ERROR_SUCCESS)
                return;
            drivers_.push_back(driver);
        }
        entered_ = true;
    }
    ~EnteredPorts() {
        for (const std::wstring& driver : drivers_) RegDeleteValueW(key_, driver.c_str());
        if (key_ != nullptr) RegCloseKey(key_);
    }
    EnteredPorts(const EnteredPorts&) = delete;
    EnteredPorts& operator=(const EnteredPorts&) = delete;
    bool entered() const { return entered_; }

private:
    HKEY key_ = nullptr;
    std::vector<std::wstring> drivers_;
    bool entered_ = false;
};

bool isOneOf(const std::string& name, const std::vector<std::string>& names) {
    for (const std::string& candidate : names)
        if (candidate == name) return true;
    return false;
}

TEST(PortsWin32, ComPortsComeByNumberAndOtherNamesAfterThemByName) {
    // Entered in an order that is neither; the names are far from any port Wine finds itself.
    const std::vector<std::string> names = {"COM1000", "CNCB0", "COM9", "com55", "COM102", "CNCA0", "COM31"};
    std::vector<std::wstring> wide;
    for (const std::string& name : names) wide.emplace_back(name.begin(), name.end());
    EnteredPorts entered(wide);
    ASSERT_TRUE(entered.entered()) << "could not enter the test's ports";

    std::vector<std::string> listed;
    for (const ports::Port& port : ports::listPorts()) {
        if (!isOneOf(port.name, names)) continue;
        listed.push_back(port.name);
        EXPECT_EQ(port.device, "\\\\.\\" + port.name);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"COM9", "COM31", "com55", "COM102", "COM1000", "CNCA0", "CNCB0"}));
}

// A Plug and Play device of the Ports class, entered where the device manager keeps it
// (HKLM\System\CurrentControlSet\Enum\<enumerator>\<device>\<instance>, its port's name in the
// PortName of "Device Parameters"), as volatile keys that are taken out again at the end.
struct DeviceEntry {
    std::wstring device = L"KLEMMBITTEST\\PORT";  // <enumerator>\<device>, taken out whole at the end
    std::wstring instance;
    std::wstring portName;
    std::wstring friendlyName;
    std::vector<std::wstring> hardwareIds;  // none: no HardwareID value
    std::wstring maker;                     // empty: no Mfg value
    std::wstring service{};                 // the driver's service; empty: no Service value
};

class EnteredDevice {
public:
    EnteredDevice(const std::wstring& instance, const std::wstring& portName, const std::wstring& friendlyName)
        : EnteredDevice(DeviceEntry{L"KLEMMBITTEST\\PORT", instance, portName, friendlyName, {}, {}}) {}
    explicit EnteredDevice(const DeviceEntry& entry) {
        device_ = L"System\\CurrentControlSet\\Enum\\" + entry.device;
        const std::wstring path = device_ + L"\\" + entry.instance;
        HKEY device = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &device, nullptr) != ERROR_SUCCESS)
            return;
        std::wstring ids;
        for (const std::wstring& id : entry.hardwareIds) ids += id + L'\0';
        ids += L'\0';
        HKEY parameters = nullptr;
        entered_ = setString(device, L"ClassGUID", L"{4D36E978-E325-11CE-BFC1-08002BE10318}") &&
                   setString(device, L"FriendlyName", entry.friendlyName) &&
                   (entry.hardwareIds.empty() || setValue(device, L"HardwareID", REG_MULTI_SZ, ids)) &&
                   (entry.maker.empty() || setString(device, L"Mfg", entry.maker)) &&
                   (entry.service.empty() || setString(device, L"Service", entry.service)) &&
                   RegCreateKeyExW(device, L"Device Parameters", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                   nullptr, &parameters, nullptr) == ERROR_SUCCESS &&
                   setString(parameters, L"PortName", entry.portName);
        if (parameters != nullptr) RegCloseKey(parameters);
        RegCloseKey(device);
    }
    ~EnteredDevice() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, device_.c_str()); }
    EnteredDevice(const EnteredDevice&) = delete;
    EnteredDevice& operator=(const EnteredDevice&) = delete;
    bool entered() const { return entered_; }

private:
    static bool setValue(HKEY key, const wchar_t* name, DWORD type, const std::wstring& value) {
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
    }
    static bool setString(HKEY key, const wchar_t* name, const std::wstring& value) {
        return setValue(key, name, REG_SZ, value);
    }
    std::wstring device_;
    bool entered_ = false;
};

// A port the device manager knows is described by its friendly name, without the port's name
// that the list shows beside it anyway; a device whose port no driver entered is no port.
TEST(PortsWin32, ThePortsFriendlyNameComesFromItsDeviceWithoutThePortsName) {
    EnteredPorts entered({L"COM41", L"COM42"});
    ASSERT_TRUE(entered.entered()) << "could not enter the test's ports";
    EnteredDevice ch340(L"1", L"COM41", L"USB-SERIAL CH340 (COM41)");
    EnteredDevice board(L"2", L"COM42", L"Serielles USB-Ger\u00e4t");
    EnteredDevice unentered(L"3", L"COM43", L"Nowhere (COM43)");
    ASSERT_TRUE(ch340.entered() && board.entered() && unentered.entered()) << "could not enter the test's devices";

    std::vector<std::string> listed;
    for (const ports::Port& port : ports::listPorts())
        if (port.name.rfind("COM4", 0) == 0 && port.name.size() == 5) listed.push_back(port.name + " " + port.description);
    EXPECT_EQ(listed, (std::vector<std::string>{"COM41 USB-SERIAL CH340", "COM42 Serielles USB-Ger\xC3\xA4t"}));
}

// The adapter as the device manager knows it: the ids from the hardware id (or, without one of
// the USB kind, from the instance id), the serial number from the instance id where the device
// has one, the maker, and the friendly name as the product; nothing for a port that is no USB
// device.
TEST(PortsWin32, EachAdapterIsNamedByItsUsbIdentity) {
    EnteredPorts entered({L"COM51", L"COM52", L"COM53", L"COM54"});
    ASSERT_TRUE(entered.entered()) << "could not enter the test's ports";
    EnteredDevice ftdi(DeviceEntry{L"USB\\VID_0403&PID_6001", L"A50285BI", L"COM51", L"USB Serial Port (COM51)",
                                   {L"USB\\VID_0403&PID_6001&REV_0600", L"USB\\VID_0403&PID_6001"}, L"FTDI"});
    EnteredDevice ch340(DeviceEntry{L"USB\\VID_1A86&PID_7523", L"5&2C8B2D3&0&1", L"COM52", L"USB-SERIAL CH340 (COM52)",
                                    {L"USB\\VID_1A86&PID_7523&REV_0264"}, L"wch.cn"});
    EnteredDevice ftdiBus(DeviceEntry{L"FTDIBUS\\VID_0403+PID_6015+DN05ABCDA", L"0000", L"COM53",
                                      L"USB Serial Port (COM53)", {L"FTDIBUS\\COMPORT&VID_0403&PID_6015"}, L"FTDI"});
    EnteredDevice uart(DeviceEntry{L"KLEMMBITTEST\\UART", L"1", L"COM54", L"Kommunikationsanschluss (COM54)",
                                   {L"ACPI\\PNP0501"}, L"(Standardanschlusstypen)"});
    ASSERT_TRUE(ftdi.entered() && ch340.entered() && ftdiBus.entered() && uart.entered())
        << "could not enter the test's devices";

    const std::vector<ports::Port> found = ports::listPorts();
    const std::vector<ports::UsbIdentity> identities = ports::adaptersOf(found);
    ASSERT_EQ(identities.size(), found.size());
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].name.rfind("COM5", 0) != 0 || found[i].name.size() != 5) continue;
        const ports::UsbIdentity& usb = identities[i];
        shown.push_back(found[i].name + (usb.present ? " usb " : " none ") + usb.vendorId + ":" + usb.productId + " " +
                        usb.manufacturer + "|" + usb.product + "|" + usb.serial);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"COM51 usb 0403:6001 FTDI|USB Serial Port|A50285BI",
                                               "COM52 usb 1a86:7523 wch.cn|USB-SERIAL CH340|",
                                               "COM53 usb 0403:6015 FTDI|USB Serial Port|DN05ABCD",
                                               "COM54 none : ||"}));
    // The list itself carries the serial numbers: the window tells COM51 and COM53, both "USB
    // Serial Port", apart by them.
    std::vector<std::string> serials;
    for (const ports::Port& port : found)
        if (port.name.rfind("COM5", 0) == 0 && port.name.size() == 5) serials.push_back(port.name + " " + port.serial);
    EXPECT_EQ(serials, (std::vector<std::string>{"COM51 A50285BI", "COM52 ", "COM53 DN05ABCD", "COM54 "}));
    const ports::UsbIdentity byDevice = ports::adapterOf("\\\\.\\COM51");
    EXPECT_TRUE(byDevice.present);
    EXPECT_EQ(byDevice.serial, "A50285BI");
}

// The driver behind each port is the service the device manager runs its device with, read as
// the serial backend reads it for usbser; none for a device without one or a port with no device.
TEST(PortsWin32, EachPortNamesItsDriversService) {
    EnteredPorts entered({L"COM61", L"COM62", L"COM63", L"COM64", L"COM65"});
    ASSERT_TRUE(entered.entered()) << "could not enter the test's ports";
    EnteredDevice ftdi(DeviceEntry{L"FTDIBUS\\VID_0403+PID_6001+A50285BIA", L"0000", L"COM61", L"USB Serial Port (COM61)",
                                   {L"FTDIBUS\\COMPORT&VID_0403&PID_6001"}, L"FTDI", L"FTDIBUS"});
    EnteredDevice cdc(DeviceEntry{L"USB\\VID_2E8A&PID_000A", L"E6614C311B", L"COM62", L"Serielles USB-Ger\u00e4t (COM62)",
                                  {L"USB\\VID_2E8A&PID_000A&MI_00"}, L"Microsoft", L"usbser"});
    EnteredDevice pl2303(DeviceEntry{L"USB\\VID_067B&PID_2303", L"5&1&0&2", L"COM63", L"Prolific USB-to-Serial (COM63)",
                                     {L"USB\\VID_067B&PID_2303&REV_0300"}, L"Prolific", L"Ser2pl64"});
    EnteredDevice bare(DeviceEntry{L"KLEMMBITTEST\\UART", L"2", L"COM64", L"Kommunikationsanschluss (COM64)", {}, {}});
    ASSERT_TRUE(ftdi.entered() && cdc.entered() && pl2303.entered() && bare.entered())
        << "could not enter the test's devices";

    const std::vector<ports::Port> found = ports::listPorts();
    const std::vector<std::string> drivers = ports::driversOf(found);
    ASSERT_EQ(drivers.size(), found.size());
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].name.rfind("COM6", 0) == 0 && found[i].name.size() == 5) shown.push_back(found[i].name + " " + drivers[i]);
    EXPECT_EQ(shown, (std::vector<std::string>{"COM61 FTDIBUS", "COM62 usbser", "COM63 Ser2pl64", "COM64 ", "COM65 "}));
    EXPECT_EQ(ports::driverOf("\\\\.\\COM62"), "usbser");
    EXPECT_EQ(ports::driverOf("COM63"), "Ser2pl64");
    EXPECT_EQ(ports::driverOf("\\\\.\\COM65"), "");
}

}  // namespace
