// Port discovery on Linux: sysfs says which ttys have a device behind them, /dev/serial/by-id
// gives the stable names udev made for them, and the USB devices show the converters that are
// plugged in without a tty.
#include "platform/ports/ports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute; empty when there is none. Read with one read(): sysfs
// attributes are short, and a file stream would bring the C++ locale machinery into the program.
std::string attribute(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    std::string line(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);  // follows links: a `device` link to nowhere counts as none
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ttyS0 is COM1: the mapping turns COMn into /dev/ttyS(n-1).
std::string offeredName(const std::string& kernelName) {
    const std::string_view number = std::string_view(kernelName).substr(4);
    if (startsWith(kernelName, "ttyS") && allDigits(number) && number.size() <= 9)
        return "COM" + std::to_string(std::strtoul(std::string(number).c_str(), nullptr, 10) + 1);
    return kernelName;
}

// The serial core's names for the UART types a PC has (include/uapi/linux/serial_core.h).
std::string uartTypeName(const std::string& type) {
    static const std::pair<const char*, const char*> names[] = {
        {"1", "8250"},    {"2", "16450"},  {"3", "16550"},  {"4", "16550A"}, {"5", "Cirrus"},
        {"6", "16650"},   {"7", "16650V2"}, {"8", "16750"}, {"9", "Startech"}, {"10", "16C950/954"},
        {"11", "16654"},  {"12", "16850"},  {"13", "RSA"},
    };
    for (const auto& [code, name] : names)
        if (type == code) return name;
    return {};
}

// The USB device a port hangs on: the port's device is the interface (ACM) or a child of it
// (usb-serial), the USB device with its ids and strings is one or two levels up. Empty: none.
fs::path usbDeviceOf(const fs::path& device, const fs::path& sysRoot) {
    std::error_code error;
    fs::path at = fs::canonical(device, error);
    if (error) return {};
    const fs::path limit = fs::canonical(sysRoot, error);
    for (int level = 0; level < 4 && !error && !at.empty() && at != limit && at != at.root_path(); ++level) {
        if (present(at / "idVendor")) return at;
        at = at.parent_path();
    }
    return {};
}

// The USB strings of that device: "FT232R USB UART, FTDI".
std::string usbDescription(const fs::path& usbDevice) {
    if (usbDevice.empty()) return {};
    const std::string product = attribute(usbDevice / "product");
    const std::string maker = attribute(usbDevice / "manufacturer");
    if (product.empty()) return maker;
    if (maker.empty() || product.find(maker) != std::string::npos) return product;
    return product + ", " + maker;
}

ports::UsbIdentity usbIdentity(const fs::path& usbDevice) {
    ports::UsbIdentity usb;
    if (usbDevice.empty()) return usb;
    usb.present = true;
    usb.vendorId = attribute(usbDevice / "idVendor");
    usb.productId = attribute(usbDevice / "idProduct");
    usb.manufacturer = attribute(usbDevice / "manufacturer");
    usb.product = attribute(usbDevice / "product");
    usb.serial = attribute(usbDevice / "serial");
    return usb;
}

// The by-id link that leads to /dev/<kernelName>, by its file name.
std::string byIdName(const fs::path& byId, const std::string& kernelName) {
    std::error_code error;
    fs::directory_iterator entries(byId, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(entries->path(), unreadable);
        if (!unreadable && target.filename() == kernelName) return entries->path().filename().string();
    }
    return {};
}

// COM ports first by number, then the others by name with their numbers compared as numbers,
// so ttyUSB2 comes before ttyUSB10.
bool operatorOrder(const ports::Port& a, const ports::Port& b) {
    const auto split = [](const std::string& name) {
        std::size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
        const std::string tail = name.substr(digits);
        return std::make_tuple(!startsWith(name, "COM"), name.substr(0, digits), tail.size(), tail);
    };
    return split(a.name) < split(b.name);
}

// The names the kernel writes its console to, as it lists them ("tty0 ttyS0"). The port check
// refuses these, looking each up under /sys/class/tty as the list below does.
std::vector<std::string> consoleNames(const fs::path& classDir) {
    const std::string line = attribute(classDir / "console" / "active");
    std::vector<std::string> names;
    for (std::size_t at = line.find_first_not_of(" \t"); at != std::string::npos; at = line.find_first_not_of(" \t", at)) {
        const std::size_t end = line.find_first_of(" \t", at);
        names.push_back(line.substr(at, end - at));
        at = end == std::string::npos ? line.size() : end;
    }
    return names;
}

// The converters people hang boards on, by USB id: these chips speak a vendor protocol, so only
// their id says what they are while no driver has taken them.
struct KnownConverter {
    std::string_view vendor;
    std::string_view product;
    std::string_view chip;
};
constexpr KnownConverter KnownConverters[] = {
    {"0403", "6001", "FT232"},  {"0403", "6010", "FT2232"}, {"0403", "6011", "FT4232"},
    {"0403", "6014", "FT232H"}, {"0403", "6015", "FT-X"},   {"10c4", "ea60", "CP210x"},
    {"10c4", "ea70", "CP2105"}, {"10c4", "ea71", "CP2108"}, {"1a86", "7523", "CH340"},
    {"1a86", "5523", "CH341"},  {"1a86", "55d4", "CH9102"}, {"067b", "2303", "PL2303"},
    {"067b", "23a3", "PL2303GC"},
};

std::string_view knownChip(const std::string& vendor, const std::string& product) {
    for (const KnownConverter& known : KnownConverters)
        if (known.vendor == vendor && known.product == product) return known.chip;
    return {};
}

// USB class codes: a Communications interface of the Abstract Control Model subclass is a serial
// port by the standard (microcontroller boards, many adapters); the kernel's cdc_acm makes
// ttyACM ports of it.
constexpr std::string_view CommunicationsClass = "02";
constexpr std::string_view AbstractControlModel = "02";

// A driver that made a port put it below the interface: cdc_acm as tty/ttyACM0, the usb-serial
// drivers as ttyUSB0/tty/ttyUSB0.
bool madeAPort(const fs::path& interface) {
    std::error_code error;
    fs::directory_iterator entries(interface, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        if (startsWith(entries->path().filename().string(), "tty")) return true;
    return false;
}

}  // namespace

namespace ports {

std::vector<Port> listPortsUnder(const std::string& root) {
    const fs::path sysRoot = fs::path(root + "/sys");
    const fs::path classDir = sysRoot / "class" / "tty";
    const fs::path byId = fs::path(root + "/dev") / "serial" / "by-id";
    const std::vector<std::string> consoles = consoleNames(classDir);
    std::vector<Port> found;
    std::error_code error;
    fs::directory_iterator entries(classDir, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path tty = entries->path();
        const std::string kernelName = tty.filename().string();
        // Consoles, virtual terminals and pseudo-terminals have no device behind them.
        if (!present(tty / "device")) continue;
        if (std::find(consoles.begin(), consoles.end(), kernelName) != consoles.end()) continue;
        // A UART port the serial core registered: type 0 means it probed and found no chip.
        const bool uart = present(tty / "type");
        const std::string type = uart ? attribute(tty / "type") : std::string();
        if (uart && (type.empty() || type == "0")) continue;

        const fs::path usbDevice = usbDeviceOf(tty / "device", sysRoot);
        Port port{offeredName(kernelName), usbDescription(usbDevice), "/dev/" + kernelName,
                  usbDevice.empty() ? std::string() : attribute(usbDevice / "serial")};
        if (port.description.empty()) port.description = byIdName(byId, kernelName);
        if (port.description.empty() && uart) port.description = uartTypeName(type);
        found.push_back(std::move(port));
    }
    std::sort(found.begin(), found.end(), operatorOrder);
    return found;
}

std::vector<Port> listPorts() { return listPortsUnder(""); }

// The bus lists each USB device ("1-2") beside its interfaces ("1-2:1.0"). A device is a serial
// converter by its id or by an ACM interface, and it has a port when one of its interfaces has.
std::vector<StrandedAdapter> strandedAdaptersUnder(const std::string& root) {
    struct Device {
        std::string name;
        fs::path path;
        bool acm = false;
        bool port = false;
    };
    std::vector<Device> devices;
    const auto deviceNamed = [&](const std::string& name) -> Device& {
        for (Device& device : devices)
            if (device.name == name) return device;
        return devices.emplace_back(Device{name, {}, false, false});
    };
    std::error_code error;
    fs::directory_iterator entries(fs::path(root + "/sys/bus/usb/devices"), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path path = entries->path();
        const std::string name = path.filename().string();
        const std::size_t colon = name.find(':');
        if (colon == std::string::npos) {
            deviceNamed(name).path = path;
            continue;
        }
        Device& device = deviceNamed(name.substr(0, colon));
        if (attribute(path / "bInterfaceClass") == CommunicationsClass &&
            attribute(path / "bInterfaceSubClass") == AbstractControlModel)
            device.acm = true;
        if (madeAPort(path)) device.port = true;
    }

    std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) { return a.name < b.name; });
    std::vector<StrandedAdapter> stranded;
    for (const Device& device : devices) {
        if (device.path.empty() || device.port) continue;
        const std::string vendor = attribute(device.path / "idVendor");
        const std::string product = attribute(device.path / "idProduct");
        const std::string_view chip = knownChip(vendor, product);
        if (chip.empty() && !device.acm) continue;
        stranded.push_back({chip.empty() ? attribute(device.path / "product") : std::string(chip), vendor + ":" + product});
    }
    return stranded;
}

std::vector<StrandedAdapter> strandedAdapters() { return strandedAdaptersUnder(""); }

namespace {
// The device by its kernel name, whatever link led to it (/dev/serial/by-id/..., COM1's ttyS0).
std::string kernelNameOf(const std::string& root, const std::string& device) {
    std::error_code error;
    fs::path resolved = fs::canonical(fs::path(root + device), error);
    if (error) resolved = fs::path(root + device);
    return resolved.filename().string();
}
}  // namespace

UsbIdentity adapterOfUnder(const std::string& root, const std::string& device) {
    const std::string kernelName = kernelNameOf(root, device);
    if (kernelName.empty()) return {};
    const fs::path sysRoot = fs::path(root + "/sys");
    return usbIdentity(usbDeviceOf(sysRoot / "class" / "tty" / kernelName / "device", sysRoot));
}

// The driver bound to the tty's device: its `driver` link ends in the driver's name
// (.../bus/usb-serial/drivers/ftdi_sio, .../bus/usb/drivers/cdc_acm).
std::string driverOfUnder(const std::string& root, const std::string& device) {
    const std::string kernelName = kernelNameOf(root, device);
    if (kernelName.empty()) return {};
    std::error_code error;
    const fs::path target = fs::read_symlink(fs::path(root + "/sys/class/tty") / kernelName / "device" / "driver", error);
    return error ? std::string() : target.filename().string();
}

std::string driverOf(const std::string& device) { return driverOfUnder("", device); }

std::vector<std::string> driversOf(const std::vector<Port>& found) {
    std::vector<std::string> drivers;
    for (const Port& port : found) drivers.push_back(driverOf(port.device));
    return drivers;
}

UsbIdentity adapterOf(const std::string& device) { return adapterOfUnder("", device); }


std::vector<UsbIdentity> adaptersOf(const std::vector<Port>& found) {
    std::vector<UsbIdentity> identities;
    for (const Port& port : found) identities.push_back(adapterOf(port.device));
    return identities;
}

}  // namespace ports
