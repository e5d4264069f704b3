// Port discovery on Linux, against a made-up sysfs and /dev laid out as the kernel and udev lay
// them out, and against this machine's own /sys. Reads only: no port is ever opened.
#include "platform/ports.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Listed {
    std::string name;
    std::string description;
    std::string device;
    bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& port, std::ostream* out) {
    *out << "{" << port.name << ", " << port.description << ", " << port.device << "}";
}

std::vector<Listed> listedUnder(const fs::path& root) {
    std::vector<Listed> listed;
    for (const ports::Port& port : ports::listPortsUnder(root.string()))
        listed.push_back({port.name, port.description, port.device});
    return listed;
}

// A sysfs and /dev of our own, in a fresh folder.
class FakeTree {
public:
    FakeTree() {
        root = fs::path(testing::TempDir()) / ("klemmbit-ports-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        fs::remove_all(root);
        fs::create_directories(root / "sys/class/tty");
    }
    ~FakeTree() { fs::remove_all(root); }

    void file(const std::string& path, const std::string& content) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << content << "\n";
    }
    void link(const std::string& path, const std::string& target) {
        fs::create_directories((root / path).parent_path());
        fs::create_symlink(target, root / path);
    }
    // A tty as the kernel shows it: the class entry links to the tty under its device, whose
    // `device` link leads back up to that device. No device: a console, a virtual terminal.
    void tty(const std::string& name, const std::string& deviceDir, bool withDevice = true) {
        const std::string ttyDir = deviceDir + "/tty/" + name;
        fs::create_directories(root / "sys" / ttyDir);
        file("sys/" + ttyDir + "/dev", "4:64");
        link("sys/class/tty/" + name, "../../" + ttyDir);
        if (withDevice) link("sys/" + ttyDir + "/device", "../../../" + fs::path(deviceDir).filename().string());
    }
    void usbDevice(const std::string& dir, const std::string& product, const std::string& maker) {
        file("sys/" + dir + "/idVendor", "0403");
        if (!product.empty()) file("sys/" + dir + "/product", product);
        if (!maker.empty()) file("sys/" + dir + "/manufacturer", maker);
    }

    fs::path root;
    static inline int made = 0;
};

constexpr const char* Uarts = "devices/platform/serial8250";
constexpr const char* Usb = "devices/pci0000:00/0000:00:14.0/usb1";

TEST(PortsOnLinux, WhatAFakeTreeShows) {
    FakeTree tree;
    // Built-in UARTs: ttyS0 and ttyS10 have a chip (16550A), ttyS1 was probed and found none.
    tree.tty("ttyS0", std::string(Uarts) + "/serial8250:0/serial8250:0.0");
    tree.file(std::string("sys/") + Uarts + "/serial8250:0/serial8250:0.0/tty/ttyS0/type", "4");
    tree.tty("ttyS1", std::string(Uarts) + "/serial8250:0/serial8250:0.1");
    tree.file(std::string("sys/") + Uarts + "/serial8250:0/serial8250:0.1/tty/ttyS1/type", "0");
    tree.tty("ttyS10", std::string(Uarts) + "/serial8250:0/serial8250:0.10");
    tree.file(std::string("sys/") + Uarts + "/serial8250:0/serial8250:0.10/tty/ttyS10/type", "4");
    // A USB adapter with its strings and its by-id link: the strings describe it.
    tree.usbDevice(std::string(Usb) + "/1-2", "FT232R USB UART", "FTDI");
    tree.tty("ttyUSB0", std::string(Usb) + "/1-2/1-2:1.0/ttyUSB0");
    tree.link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    // A second adapter numbered past ten: it sorts after ttyUSB0 by number, not by text.
    tree.usbDevice(std::string(Usb) + "/1-4", "USB Serial", "");
    tree.tty("ttyUSB10", std::string(Usb) + "/1-4/1-4:1.0/ttyUSB10");
    // An ACM device without strings: its by-id name describes it.
    tree.usbDevice(std::string(Usb) + "/1-3", "", "");
    tree.tty("ttyACM0", std::string(Usb) + "/1-3/1-3:1.0");
    tree.link("dev/serial/by-id/usb-Raspberry_Pi_Pico_E6614C311B-if00", "../../ttyACM0");
    // A platform UART of a type this list has no name for.
    tree.tty("ttyAMA0", "devices/platform/soc/fe201000.serial");
    tree.file("sys/devices/platform/soc/fe201000.serial/tty/ttyAMA0/type", "83");
    // No device behind them: the console, a virtual terminal, the pty master multiplexer, and
    // a device link that leads nowhere.
    tree.tty("console", "devices/virtual", false);
    tree.tty("tty0", "devices/virtual", false);
    tree.tty("ptmx", "devices/virtual", false);
    tree.tty("ttyS2", std::string(Uarts) + "/serial8250:0/gone", false);
    tree.link(std::string("sys/") + Uarts + "/serial8250:0/gone/tty/ttyS2/device", "../../../nowhere");

    const std::vector<Listed> expected = {
        {"COM1", "16550A", "/dev/ttyS0"},
        {"COM11", "16550A", "/dev/ttyS10"},
        {"ttyACM0", "usb-Raspberry_Pi_Pico_E6614C311B-if00", "/dev/ttyACM0"},
        {"ttyAMA0", "", "/dev/ttyAMA0"},
        {"ttyUSB0", "FT232R USB UART, FTDI", "/dev/ttyUSB0"},
        {"ttyUSB10", "USB Serial", "/dev/ttyUSB10"},
    };
    EXPECT_EQ(listedUnder(tree.root), expected);
}

TEST(PortsOnLinux, NoPortsAtAll) {
    FakeTree onlyTerminals;
    onlyTerminals.tty("console", "devices/virtual", false);
    onlyTerminals.tty("tty1", "devices/virtual", false);
    EXPECT_TRUE(listedUnder(onlyTerminals.root).empty());

    FakeTree noSysfs;
    fs::remove_all(noSysfs.root / "sys");
    EXPECT_TRUE(listedUnder(noSysfs.root).empty());
}

// The same rules, read off this machine's /sys/class/tty entry by entry; pseudo-terminals never
// appear there, so none is listed.
TEST(PortsOnLinux, ThisMachineAgreesWithSysClassTty) {
    std::set<std::string> expected;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", error)) {
        std::error_code missing;
        if (!fs::exists(entry.path() / "device", missing)) continue;
        std::string type;
        if (std::ifstream in(entry.path() / "type"); in && !(in >> type)) type = "0";
        if (type == "0") continue;
        expected.insert("/dev/" + entry.path().filename().string());
    }
    std::set<std::string> listed;
    for (const ports::Port& port : ports::listPorts()) {
        EXPECT_TRUE(listed.insert(port.device).second) << port.device << " twice";
        const std::string kernel = port.device.substr(5);
        if (kernel.rfind("ttyS", 0) == 0)
            EXPECT_EQ(port.name, "COM" + std::to_string(std::stoul(kernel.substr(4)) + 1));
        else
            EXPECT_EQ(port.name, kernel);
        EXPECT_EQ(port.device.find("/dev/pts"), std::string::npos);
    }
    EXPECT_EQ(listed, expected);
}

}  // namespace
