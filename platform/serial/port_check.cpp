// Which paths Klemmbit opens on Linux. A typed name reaches the file system directly, and as root
// it could reach any device: opening some of them already does something (a watchdog starts
// counting, a pseudo-terminal multiplexer makes a new terminal), and a console carries kernel
// messages on its transmit line, which would strobe the board's latch. So the device is looked at
// with stat first and opened only if it is a serial port nobody else depends on.
#include "platform/serial/port_check.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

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

// What follows runs at every connect, so it reads the small files of /sys and /proc into buffers
// on the stack rather than through streams.
bool readSmall(const char* path, char* text, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t length = ::read(fd, text, size - 1);
    ::close(fd);
    if (length < 0) return false;
    text[length] = '\0';
    return true;
}

// The device class the kernel files a character device under ("tty", "mem", "misc", ...).
bool inTtyClass(const std::string& root, dev_t device) {
    char link[PATH_MAX];
    std::snprintf(link, sizeof link, "%ssys/dev/char/%u:%u/subsystem", root.c_str(), major(device), minor(device));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    const char* last = std::strrchr(target, '/');
    return std::strcmp(last ? last + 1 : target, "tty") == 0;
}

// Whether the kernel writes its console to this device (a serial console: ttyS0, ttyAMA0, ...).
bool carriesKernelConsole(const std::string& root, dev_t device) {
    char path[PATH_MAX];
    char names[512];
    std::snprintf(path, sizeof path, "%ssys/class/tty/console/active", root.c_str());
    if (!readSmall(path, names, sizeof names)) return false;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%u:%u\n", major(device), minor(device));
    char* rest = nullptr;
    for (char* name = ::strtok_r(names, " \t\n", &rest); name; name = ::strtok_r(nullptr, " \t\n", &rest)) {
        if (std::strchr(name, '/') || name[0] == '.') continue;
        char numbers[32];
        std::snprintf(path, sizeof path, "%ssys/class/tty/%s/dev", root.c_str(), name);
        if (readSmall(path, numbers, sizeof numbers) && std::strcmp(numbers, expected) == 0) return true;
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
    // A NUL inside would cut the path short: the system would look at another one.
    if (path.find('\0') != std::string::npos) return refused(FailureKind::NotFound, ENOENT);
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
    if (!ptySlave && !inTtyClass(root, device)) return refused(FailureKind::NotSerial);
    if (carriesKernelConsole(root, device)) return refused(FailureKind::Reserved);
    // A pseudo-terminal's number is its devpts instance's: another instance (a container's) has
    // one of the same number, which is another terminal.
    return Verdict{FailureKind::None, 0, device, ptySlave ? status.st_dev : 0};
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
    char stat[1024];
    if (!readSmall("/proc/self/stat", stat, sizeof stat)) return 0;
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    long parent = 0, group = 0, session = 0, terminal = 0;
    if (!close || std::sscanf(close + 1, " %c %ld %ld %ld %ld", &state, &parent, &group, &session, &terminal) != 5 ||
        terminal <= 0)
        return 0;
    // The kernel's encoding: minor in bits 0-7 and 20-31, major in bits 8-19.
    const auto number = static_cast<unsigned long>(terminal);
    return makedev((number >> 8) & 0xfffu, (number & 0xffu) | ((number >> 12) & 0xfff00u));
}

}  // namespace portcheck
