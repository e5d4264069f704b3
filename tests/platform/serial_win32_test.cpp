// The Windows serial backend on its own, under Wine: names become device paths in the device
// namespace, and ports that aren't there fail without leaving anything open.
#include "link/register_link.h"
#include "platform/serial/serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SerialWin32, DevicePathsTakeTheNameAsTyped) {
    struct Case {
        std::string typed;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"COM1", "\\\\.\\COM1"},
        {"COM10", "\\\\.\\COM10"},
        {"", "\\\\.\\"},
        {" com3 ", "\\\\.\\ com3 "},
        {"\\\\.\\COM3", "\\\\.\\\\\\.\\COM3"},  // the prefix a second time
    };
    for (const Case& c : cases) EXPECT_EQ(serial::devicePath(c.typed), c.path) << c.typed;
    EXPECT_EQ(serial::devicePath(cutPortName(std::string(70, 'C'))), "\\\\.\\" + std::string(59, 'C'));
}

TEST(SerialWin32, PortsThatAreNotThereFail) {
    for (const char* name : {"", "COM8", "NOSUCHPORT", "C:\\windows\\win.ini"}) {
        EXPECT_FALSE(connect(name)) << name;
        EXPECT_FALSE(isConnected());
    }
    // A port number past every slot would not even reach CreateFile; nothing is held either way.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(serial::openPort("\\\\.\\COM8"), serial::NoPort);
}

}  // namespace
