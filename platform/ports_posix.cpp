// Port discovery on Linux: sysfs says which ttys have a device behind them, /dev/serial/by-id
// gives the stable names udev made for them.
#include "platform/ports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>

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

// The USB strings of the device a port hangs on: the port's device is the interface (ACM) or a
// child of it (usb-serial), the USB device with its strings is one or two levels up.
std::string usbDescription(const fs::path& device, const fs::path& sysRoot) {
    std::error_code error;
    fs::path at = fs::canonical(device, error);
    if (error) return {};
    const fs::path limit = fs::canonical(sysRoot, error);
    for (int level = 0; level < 4 && !error && !at.empty() && at != limit && at != at.root_path(); ++level) {
        if (present(at / "idVendor")) {
            const std::string product = attribute(at / "product");
            const std::string maker = attribute(at / "manufacturer");
            if (product.empty()) return maker;
            if (maker.empty() || product.find(maker) != std::string::npos) return product;
            return product + ", " + maker;
        }
        at = at.parent_path();
    }
    return {};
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

}  // namespace

namespace ports {

std::vector<Port> listPortsUnder(const std::string& root) {
    const fs::path sysRoot = fs::path(root + "/sys");
    const fs::path classDir = sysRoot / "class" / "tty";
    const fs::path byId = fs::path(root + "/dev") / "serial" / "by-id";
    std::vector<Port> found;
    std::error_code error;
    fs::directory_iterator entries(classDir, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path tty = entries->path();
        const std::string kernelName = tty.filename().string();
        // Consoles, virtual terminals and pseudo-terminals have no device behind them.
        if (!present(tty / "device")) continue;
        // A UART port the serial core registered: type 0 means it probed and found no chip.
        const bool uart = present(tty / "type");
        const std::string type = uart ? attribute(tty / "type") : std::string();
        if (uart && (type.empty() || type == "0")) continue;

        Port port{offeredName(kernelName), usbDescription(tty / "device", sysRoot), "/dev/" + kernelName};
        if (port.description.empty()) port.description = byIdName(byId, kernelName);
        if (port.description.empty() && uart) port.description = uartTypeName(type);
        found.push_back(std::move(port));
    }
    std::sort(found.begin(), found.end(), operatorOrder);
    return found;
}

std::vector<Port> listPorts() { return listPortsUnder(""); }

}  // namespace ports
