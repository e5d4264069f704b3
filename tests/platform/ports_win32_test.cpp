// The Windows port discovery under Wine, with ports of the test's own entered where the serial
// drivers enter theirs (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, a key that lives only as long as the
// wineserver): the order the operator finds them in, and the device each opens.
#include "platform/ports.h"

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

}  // namespace
