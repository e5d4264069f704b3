#pragma once
// The serial ports that exist right now, read afresh on every call (adapters come and go).
//
//   listPorts       the ports of this machine, in the order an operator looks for them
//   listPortsUnder  POSIX only: the same, reading <root>/sys and <root>/dev, so a test can hand
//                   it a tree of its own
//   strandedAdapters       USB serial converters that are plugged in but have no port, so that
//                          the operator who misses one learns why (Linux; none on Windows)
//   strandedAdaptersUnder  POSIX only: the same, reading <root>/sys/bus/usb/devices
//   adaptersOf      each listed port's USB identity, in the list's order (on Windows the device
//                   manager's, looked up apart from the list: only the console program needs it)
//   adapterOf       what adapter a device is: its USB identity,
//                   or none for a built-in UART, a pseudo-terminal or a device the system
//                   tells nothing about
//   adapterOfUnder  POSIX only: the same, reading <root>/sys
//   driversOf       each listed port's driver, in the list's order
//   driverOf        the driver that runs a device: on Linux the tty's device driver in sysfs
//                   (ftdi_sio, ch341, pl2303, cp210x, cdc_acm, serial8250), on Windows the device's
//                   service in the device manager (FTDIBUS, usbser, CH341SER, Ser2pl64, silabser);
//                   empty where the system names none (a pseudo-terminal)
//   driverOfUnder   POSIX only: the same, reading <root>/sys
//
// The name offered is one the port-name mapping turns back into the same device:
//   Linux    COMn for the built-in port ttyS(n-1) (COM1 = ttyS0), the kernel's name for every
//            other port (ttyUSB0, ttyACM0, ttyAMA0), which the mapping looks up under /dev
//   Windows  the name Windows gives it (COM1, COM12)
// Only ports with a device behind them are listed: no pseudo-terminals, no consoles, no built-in
// port that the kernel knows of but found no UART for, and not the port the kernel writes its
// console to (the port check refuses it, so offering it would only lead to a refusal).
//
// Texts are UTF-8. Reads only what the system publishes about its ports (sysfs, /dev links, the
// registry and the device manager's data); never opens a port.
// Built by ports_posix.cpp or ports_win32.cpp.

#include <string>
#include <vector>

namespace ports {

// The USB device an adapter is, as the system names it. Linux: the device's own descriptors
// (sysfs). Windows: the ids from the device's hardware id, the serial number from its instance
// id, the maker and product as the device manager has them (the driver's words: "FTDI", and the
// device's friendly name without the port, "USB Serial Port").
struct UsbIdentity {
    bool present = false;      // false: no USB device behind the port, or none the system names
    std::string vendorId;      // four hex digits, lower case, as lsusb shows them: 0403
    std::string productId;     // 6001
    std::string manufacturer;  // each of these three may be empty: not every device has them
    std::string product;
    std::string serial{};
};

struct Port {
    std::string name;         // what the operator types: COM1, ttyUSB0
    std::string description;  // what the system says about it (USB product and maker, a friendly name); may be empty
    std::string device;       // the device it is: /dev/ttyUSB0, \\.\COM5
    // The USB serial number, where the device has one, for telling two adapters of one kind
    // apart. Read with the list: sysfs on Linux, the device's instance id on Windows.
    std::string serial{};
};

// A converter the system sees on USB but made no port for: most often another program (brltty,
// which takes the common chips for braille displays) claimed it, or its driver is missing.
struct StrandedAdapter {
    std::string chip;  // the converter's usual name (CH340, FT232) where its id is known, else the USB product string; may be empty
    std::string id;    // USB vendor:product as lsusb shows it: 1a86:7523
};

std::vector<Port> listPorts();
std::vector<Port> listPortsUnder(const std::string& root);
std::vector<StrandedAdapter> strandedAdapters();
std::vector<StrandedAdapter> strandedAdaptersUnder(const std::string& root);
std::vector<UsbIdentity> adaptersOf(const std::vector<Port>& found);
UsbIdentity adapterOf(const std::string& device);
UsbIdentity adapterOfUnder(const std::string& root, const std::string& device);
std::vector<std::string> driversOf(const std::vector<Port>& found);
std::string driverOf(const std::string& device);
std::string driverOfUnder(const std::string& root, const std::string& device);

}  // namespace ports
