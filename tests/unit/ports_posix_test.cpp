// Port discovery on Linux, against a made-up sysfs and /dev laid out as the kernel and udev lay
// them out, and against this machine's own /sys. Reads only: no port is ever opened.
#include "platform/ports/ports.h"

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

    // A USB device as the bus lists it: the device and each of its interfaces, linked from
    // bus/usb/devices into the device tree. `tty` is what a driver made below an interface
    // ("tty/ttyACM0" for cdc_acm, "ttyUSB0/tty/ttyUSB0" for usb-serial), empty for nothing.
    struct Interface {
        std::string number;  // "1.0"
        std::string usbClass;
        std::string subclass;
        std::string tty;
    };
    void usbOnBus(const std::string& name, const std::string& vendor, const std::string& product,
                  const std::string& productString, const std::vector<Interface>& interfaces) {
        const std::string dir = std::string("devices/pci0000:00/0000:00:14.0/usb1/") + name;
        file("sys/" + dir + "/idVendor", vendor);
        file("sys/" + dir + "/idProduct", product);
        if (!productString.empty()) file("sys/" + dir + "/product", productString);
        link("sys/bus/usb/devices/" + name, "../../../" + dir);
        for (const Interface& interface : interfaces) {
            const std::string interfaceName = name + ":" + interface.number;
            const std::string at = dir + "/" + interfaceName;
            file("sys/" + at + "/bInterfaceClass", interface.usbClass);
            file("sys/" + at + "/bInterfaceSubClass", interface.subclass);
            if (!interface.tty.empty()) file("sys/" + at + "/" + interface.tty + "/dev", "188:0");
            link("sys/bus/usb/devices/" + interfaceName, "../../../" + at);
        }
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

// The port the kernel writes its console to is refused by the port check, so it is not offered;
// console/active may name several (the virtual terminal and a serial port), or none.
TEST(PortsOnLinux, TheKernelsConsolePortIsNotOffered) {
    struct Case {
        const char* active;  // nullptr: no such file
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {nullptr, {"COM1", "COM2", "ttyUSB0"}},
        {"tty0", {"COM1", "COM2", "ttyUSB0"}},
        {"ttyS0", {"COM2", "ttyUSB0"}},
        {"tty0 ttyS0", {"COM2", "ttyUSB0"}},
        {"ttyS1 ttyUSB0", {"COM1"}},
        {"ttyS", {"COM1", "COM2", "ttyUSB0"}},  // a name's start is not the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active ? c.active : "(no console/active)");
        FakeTree tree;
        for (const char* uart : {"ttyS0", "ttyS1"}) {
            const std::string dir = std::string(Uarts) + "/serial8250:0/" + uart;
            tree.tty(uart, dir);
            tree.file("sys/" + dir + "/tty/" + uart + "/type", "4");
        }
        tree.usbDevice(std::string(Usb) + "/1-2", "USB Serial", "");
        tree.tty("ttyUSB0", std::string(Usb) + "/1-2/1-2:1.0/ttyUSB0");
        tree.tty("console", "devices/virtual", false);
        if (c.active) tree.file("sys/devices/virtual/tty/console/active", c.active);
        std::vector<std::string> names;
        for (const Listed& port : listedUnder(tree.root)) names.push_back(port.name);
        EXPECT_EQ(names, c.names);
    }
}

// A USB serial converter without a tty is found by its id (the common chips) or by its ACM
// interface, once per device however many interfaces it has; one that has a port, or that is no
// converter, is not.
TEST(PortsOnLinux, AdaptersPluggedInWithoutAPort) {
    using Interface = FakeTree::Interface;
    struct Device {
        std::string name, vendor, product, productString;
        std::vector<Interface> interfaces;
    };
    struct Stranded {
        std::string chip;
        std::string id;
        bool operator==(const Stranded&) const = default;
    };
    const Interface vendorSpecific{"1.0", "ff", "01", ""};
    const Device ch340{"1-2", "1a86", "7523", "USB Serial", {vendorSpecific}};
    const Device ch340WithPort{"1-2", "1a86", "7523", "USB Serial", {{"1.0", "ff", "01", "ttyUSB0/tty/ttyUSB0"}}};
    const Device pico{"1-3", "2e8a", "000a", "Pico", {{"1.0", "02", "02", ""}, {"1.1", "0a", "00", ""}}};
    const Device picoWithPort{"1-3", "2e8a", "000a", "Pico", {{"1.0", "02", "02", "tty/ttyACM0"}, {"1.1", "0a", "00", ""}}};
    struct Case {
        std::string what;
        std::vector<Device> devices;
        std::vector<Stranded> expected;
    };
    const std::vector<Case> cases = {
        {"a CH340 taken away from its driver", {ch340}, {{"CH340", "1a86:7523"}}},
        {"a CH340 with its port", {ch340WithPort}, {}},
        {"an ACM board without cdc_acm", {pico}, {{"Pico", "2e8a:000a"}}},
        {"an ACM board with its port", {picoWithPort}, {}},
        {"an ACM device without a product string", {{"1-5", "1234", "5678", "", {{"1.0", "02", "02", ""}}}},
         {{"", "1234:5678"}}},
        {"a mouse and a hub", {{"1-1", "046d", "c077", "USB Optical Mouse", {{"1.0", "03", "01", ""}}},
                               {"usb1", "1d6b", "0002", "xHCI Host Controller", {{"1.0", "09", "00", ""}}}}, {}},
        // A Communications interface of another subclass is no serial port: a USB network adapter
        // (Ethernet Control Model, 06) or a tethered phone (Network Control Model, 0d). Nor is
        // subclass 02 of another class: a headset's audio streaming interface.
        {"a USB network adapter", {{"1-7", "0b95", "1790", "AX88179", {{"1.0", "02", "06", ""}, {"1.1", "0a", "00", ""}}}},
         {}},
        {"a tethered phone", {{"1-8", "18d1", "4eec", "Pixel", {{"1.0", "02", "0d", ""}, {"1.1", "0a", "01", ""}}}}, {}},
        {"a headset", {{"1-9", "046d", "0a44", "Headset", {{"1.0", "01", "01", ""}, {"1.1", "01", "02", ""},
                                                            {"1.3", "03", "00", ""}}}},
         {}},
        // A two-channel FTDI with one channel taken (by a JTAG program, say) still has a port.
        {"an FT2232 with one port", {{"1-4", "0403", "6010", "Dual RS232", {{"1.0", "ff", "ff", ""},
                                                                           {"1.1", "ff", "ff", "ttyUSB1/tty/ttyUSB1"}}}},
         {}},
        // Not configured (no interfaces yet): the id alone says what it is.
        {"a CP2102 without interfaces", {{"1-6", "10c4", "ea60", "CP2102 USB to UART Bridge Controller", {}}},
         {{"CP210x", "10c4:ea60"}}},
        {"several behind a hub, in bus order",
         {{"1-1", "05e3", "0610", "USB2.0 Hub", {{"1.0", "09", "00", ""}}},
          {"1-1.3", "067b", "2303", "USB-Serial Controller", {vendorSpecific}},
          {"1-1.2", "0403", "6001", "FT232R USB UART", {vendorSpecific}},
          {"1-1.4", "1a86", "7523", "USB Serial", {{"1.0", "ff", "01", "ttyUSB0/tty/ttyUSB0"}}}},
         {{"FT232", "0403:6001"}, {"PL2303", "067b:2303"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTree tree;
        for (const Device& d : c.devices) tree.usbOnBus(d.name, d.vendor, d.product, d.productString, d.interfaces);
        std::vector<Stranded> found;
        for (const ports::StrandedAdapter& adapter : ports::strandedAdaptersUnder(tree.root.string()))
            found.push_back({adapter.chip, adapter.id});
        EXPECT_EQ(found, c.expected);
        // What has no port is never offered as one.
        EXPECT_TRUE(listedUnder(tree.root).empty());
    }

    FakeTree noBus;
    EXPECT_TRUE(ports::strandedAdaptersUnder(noBus.root.string()).empty());
}

// The adapter by what it is: the USB device's ids and strings, found up from the tty whatever
// name leads to it (the kernel's, a by-id link); nothing for a built-in UART, a pseudo-terminal or
// a name the tree doesn't know.
TEST(PortsOnLinux, EachAdapterIsNamedByItsUsbIdentity) {
    FakeTree tree;
    const auto usbDevice = [&](const std::string& dir, const std::vector<std::pair<std::string, std::string>>& attributes) {
        for (const auto& [name, value] : attributes) tree.file("sys/" + std::string(Usb) + "/" + dir + "/" + name, value);
    };
    // usb-serial: the tty two levels below the device, under its interface.
    usbDevice("1-2", {{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"},
                      {"serial", "A50285BI"}});
    tree.tty("ttyUSB0", std::string(Usb) + "/1-2/1-2:1.0/ttyUSB0");
    tree.file("dev/ttyUSB0", "");
    tree.link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    // cdc_acm: the tty right below the interface; no maker string.
    usbDevice("1-3", {{"idVendor", "2e8a"}, {"idProduct", "000a"}, {"product", "Pico"}, {"serial", "E6614C311B"}});
    tree.tty("ttyACM0", std::string(Usb) + "/1-3/1-3:1.0");
    // A converter without strings or serial number.
    usbDevice("1-4", {{"idVendor", "1a86"}, {"idProduct", "7523"}});
    tree.tty("ttyUSB1", std::string(Usb) + "/1-4/1-4:1.0/ttyUSB1");
    tree.tty("ttyS0", std::string(Uarts) + "/serial8250:0/serial8250:0.0");
    tree.file(std::string("sys/") + Uarts + "/serial8250:0/serial8250:0.0/tty/ttyS0/type", "4");

    struct Case {
        std::string device;
        ports::UsbIdentity usb;
    };
    const ports::UsbIdentity ftdi{true, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};
    const std::vector<Case> cases = {
        {"/dev/ttyUSB0", ftdi},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", ftdi},
        {"/dev/ttyACM0", {true, "2e8a", "000a", "", "Pico", "E6614C311B"}},
        {"/dev/ttyUSB1", {true, "1a86", "7523", "", "", ""}},
        {"/dev/ttyS0", {}},
        {"/dev/pts/3", {}},
        {"/dev/ttyUSB7", {}},
    };
    const auto shown = [](const ports::UsbIdentity& usb) {
        return std::string(usb.present ? "usb " : "none ") + usb.vendorId + ":" + usb.productId + " " + usb.manufacturer +
               "|" + usb.product + "|" + usb.serial;
    };
    for (const Case& c : cases) EXPECT_EQ(shown(ports::adapterOfUnder(tree.root.string(), c.device)), shown(c.usb)) << c.device;

    // The list carries each port's serial number, for telling alike adapters apart.
    std::vector<std::string> serials;
    for (const ports::Port& port : ports::listPortsUnder(tree.root.string())) serials.push_back(port.name + " " + port.serial);
    EXPECT_EQ(serials, (std::vector<std::string>{"COM1 ", "ttyACM0 E6614C311B", "ttyUSB0 A50285BI", "ttyUSB1 "}));
}

// The driver behind each port is the tty's device's driver, by the name its `driver` link ends
// in, whatever name leads to the tty; none for a device without a driver bound, a pseudo-terminal
// or a name the tree doesn't know. The list and the lookup by device agree.
TEST(PortsOnLinux, EachPortNamesItsDriver) {
    FakeTree tree;
    struct Port {
        std::string name;
        std::string deviceDir;  // the tty's device
        std::string driverLink; // its `driver` link's target; empty: no driver bound
    };
    const std::vector<Port> made = {
        {"ttyUSB0", std::string(Usb) + "/1-2/1-2:1.0/ttyUSB0", "../../../../../../../bus/usb-serial/drivers/ftdi_sio"},
        {"ttyUSB1", std::string(Usb) + "/1-4/1-4:1.0/ttyUSB1", "../../../../../../../bus/usb-serial/drivers/ch341"},
        {"ttyACM0", std::string(Usb) + "/1-3/1-3:1.0", "../../../../../../bus/usb/drivers/cdc_acm"},
        {"ttyS0", std::string(Uarts), "../../../bus/platform/drivers/serial8250"},
        {"ttyUSB2", std::string(Usb) + "/1-5/1-5:1.0/ttyUSB2", ""},
    };
    for (const Port& port : made) {
        tree.usbDevice(port.deviceDir, "Adapter", "");
        tree.tty(port.name, port.deviceDir);
        if (!port.driverLink.empty()) tree.link("sys/" + port.deviceDir + "/driver", port.driverLink);
    }
    tree.file(std::string("sys/") + Uarts + "/tty/ttyS0/type", "4");
    tree.file("dev/ttyUSB0", "");
    tree.link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/ttyUSB0", "ftdi_sio"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ftdi_sio"},
        {"/dev/ttyUSB1", "ch341"},
        {"/dev/ttyACM0", "cdc_acm"},
        {"/dev/ttyS0", "serial8250"},
        {"/dev/ttyUSB2", ""},
        {"/dev/pts/3", ""},
        {"/dev/ttyUSB7", ""},
    };
    for (const auto& [device, driver] : cases) EXPECT_EQ(ports::driverOfUnder(tree.root.string(), device), driver) << device;

    std::vector<std::string> listed;
    for (const ports::Port& port : ports::listPortsUnder(tree.root.string()))
        listed.push_back(port.name + " " + ports::driverOfUnder(tree.root.string(), port.device));
    EXPECT_EQ(listed, (std::vector<std::string>{"COM1 serial8250", "ttyACM0 cdc_acm", "ttyUSB0 ftdi_sio", "ttyUSB1 ch341",
                                                "ttyUSB2 "}));
}

// Port numbers count as numbers, whatever order sysfs lists the ports in: ttyUSB2 before
// ttyUSB10, COM2 before COM10; the COM ports first, then the others by name.
TEST(PortsOnLinux, PortsComeInTheOrderOfTheirNumbers) {
    struct Case {
        std::vector<std::string> kernelNames;  // as they are made in the tree
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {{"ttyUSB10", "ttyUSB2", "ttyUSB1"}, {"ttyUSB1", "ttyUSB2", "ttyUSB10"}},
        {{"ttyS10", "ttyS1", "ttyS9", "ttyS19"}, {"COM2", "COM10", "COM11", "COM20"}},
        {{"ttyUSB0", "ttyACM10", "ttyS3", "ttyACM9", "ttyS12"}, {"COM4", "COM13", "ttyACM9", "ttyACM10", "ttyUSB0"}},
        {{"ttyUSB100", "ttyUSB20", "ttyUSB3"}, {"ttyUSB3", "ttyUSB20", "ttyUSB100"}},
    };
    for (const Case& c : cases) {
        FakeTree tree;
        std::string made;
        for (const std::string& name : c.kernelNames) {
            made += name + " ";
            if (name.rfind("ttyS", 0) == 0) {
                const std::string dir = std::string(Uarts) + "/serial8250:0/" + name;
                tree.tty(name, dir);
                tree.file("sys/" + dir + "/tty/" + name + "/type", "4");
            } else {
                tree.tty(name, std::string(Usb) + "/1-2/1-2:1.0/" + name);
            }
        }
        SCOPED_TRACE(made);
        std::vector<std::string> names;
        for (const Listed& port : listedUnder(tree.root)) names.push_back(port.name);
        EXPECT_EQ(names, c.listed);
    }
}

// The same rules, read off this machine's /sys/class/tty entry by entry; pseudo-terminals never
// appear there, so none is listed, and neither is the kernel's console port.
TEST(PortsOnLinux, ThisMachineAgreesWithSysClassTty) {
    std::set<std::string> consoles;
    if (std::ifstream active("/sys/class/tty/console/active"); active)
        for (std::string name; active >> name;) consoles.insert(name);
    std::set<std::string> expected;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", error)) {
        std::error_code missing;
        if (!fs::exists(entry.path() / "device", missing)) continue;
        if (consoles.count(entry.path().filename().string()) != 0) continue;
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
