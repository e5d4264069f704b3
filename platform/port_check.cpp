// Which paths Klemmbit opens on Linux. A typed name reaches the file system directly, and as root
// it could reach any device: opening some of them already does something (a watchdog starts
// counting, a pseudo-terminal multiplexer makes a new terminal), and a console carries kernel
// messages on its transmit line, which would strobe the board's latch. So the device is looked at
// with stat first and opened only if it is a serial port nobody else depends on.
#include "platform/port_check.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace portcheck {

namespace {

using serial::FailureKind;

// "COM" + n (n >= 1, no leading zero, any letter case) names the n-th built-in port.
bool comPortNumber(std::string_view name, unsigned long& number) {
    if (name.size() < 4 || name.size() > 12) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
    if (name[3] == '0') return false;
    number = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

Verdict refused(FailureKind kind, int error = 0) { return Verdict{kind, error, 0}; }

FailureKind kindOfStatError(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return FailureKind::NoPermission;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return FailureKind::NotFound;
    default: return FailureKind::Other;
    }
}

std::string majorMinor(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

// The device class the kernel files a character device under ("tty", "mem", "misc", ...).
std::string deviceClass(const std::string& root, dev_t device) {
    const std::string link = root + "sys/dev/char/" + majorMinor(device) + "/subsystem";
    char target[256];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    const std::string path(target, static_cast<std::size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

// Whether the kernel writes its console to this device (a serial console: ttyS0, ttyAMA0, ...).
bool carriesKernelConsole(const std::string& root, dev_t device) {
    std::ifstream active(root + "sys/class/tty/console/active");
    std::string name;
    while (active >> name) {
        if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
        std::ifstream numbers(root + "sys/class/tty/" + name + "/dev");
        std::string number;
        if (numbers >> number && number == majorMinor(device)) return true;
    }
    return false;
}

}  // namespace

std::string pathUnder(const std::string& root, std::string_view portName) {
    if (!portName.empty() && portName.front() == '/') return std::string(portName);
    unsigned long number = 0;
    if (comPortNumber(portName, number)) return root + "dev/ttyS" + std::to_string(number - 1);
    const std::string name(portName);
    const std::string underDev = root + "dev/" + name;
    // Stable names: the links udev keeps for each adapter, by serial number and by where it is
    // plugged in, found by their last part alone. A name with a '/' (or an embedded NUL, which
    // no path can hold) is only ever looked for under /dev itself.
    const bool plainName = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                           name.find('\0') == std::string::npos;
    if (!plainName || exists(underDev)) return underDev;
    for (const char* folder : {"dev/serial/by-id/", "dev/serial/by-path/"}) {
        const std::string stable = root + folder + name;
        if (exists(stable)) return stable;
    }
    return underDev;
}

Verdict checkBeforeOpen(const std::string& root, const std::string& path, dev_t ownTerminal) {
    struct stat status {};
    // stat, not lstat: the stable names under /dev/serial are symlinks.
    if (::stat(path.c_str(), &status) != 0) return refused(kindOfStatError(errno), errno);
    if (!S_ISCHR(status.st_mode)) return refused(FailureKind::NotSerial);

    const dev_t device = status.st_rdev;
    const unsigned int devMajor = major(device);
    const unsigned int devMinor = minor(device);
    // Major 5: /dev/tty (whichever terminal the opener has), /dev/console, the pseudo-terminal
    // multiplexers (/dev/ptmx and every devpts instance's ptmx), ttyprintk. None is a port.
    if (devMajor == 5) return refused(devMinor <= 1 ? FailureKind::Reserved : FailureKind::NotSerial);
    // The virtual consoles tty0..tty63; ttyS* share the major from minor 64 on.
    if (devMajor == 4 && devMinor < 64) return refused(FailureKind::Reserved);
    // Pseudo-terminal masters (the old BSD ones and Unix98 ones): the other side of a terminal.
    if (devMajor == 2 || (devMajor >= 128 && devMajor <= 135)) return refused(FailureKind::NotSerial);
    if (ownTerminal != 0 && device == ownTerminal) return refused(FailureKind::Reserved);
    // Unix98 pseudo-terminal slaves have no entry under /sys/dev/char.
    const bool ptySlave = devMajor >= 136 && devMajor <= 143;
    if (!ptySlave && deviceClass(root, device) != "tty") return refused(FailureKind::NotSerial);
    if (carriesKernelConsole(root, device)) return refused(FailureKind::Reserved);
    return Verdict{FailureKind::None, 0, device};
}

Verdict checkAfterOpen(int fd, dev_t checked) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return refused(FailureKind::Other, errno);
    // The path may have been pointed elsewhere between the check and the open.
    if (!S_ISCHR(status.st_mode) || status.st_rdev != checked || !::isatty(fd)) return refused(FailureKind::NotSerial);
    // Succeeds only on the caller's own controlling terminal (a port the operator's shell uses).
    pid_t session = 0;
    if (::ioctl(fd, TIOCGSID, &session) == 0) return refused(FailureKind::Reserved);
    return Verdict{FailureKind::None, 0, checked};
}

dev_t controllingTerminal() {
    // Field 7 of /proc/self/stat, after the command name in brackets (which may hold anything).
    std::ifstream file("/proc/self/stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0, group = 0, session = 0, terminal = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal) || terminal <= 0) return 0;
    // The kernel's encoding: minor in bits 0-7 and 20-31, major in bits 8-19.
    const auto number = static_cast<unsigned long>(terminal);
    return makedev((number >> 8) & 0xfffu, (number & 0xffu) | ((number >> 12) & 0xfff00u));
}

}  // namespace portcheck
