// Serial facility on POSIX terminals (termios and modem-control ioctls).
#include "platform/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

// What readSettings fetched, per open descriptor, so applySettings keeps the driver's own choices.
std::map<int, termios> fetched;
serial::Failure theFailure;

enum class Step { Open, Settings, Line };

serial::FailureKind kindOf(int error, Step step) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return serial::FailureKind::NotFound;
    case EACCES:
    case EPERM:
        return serial::FailureKind::NoPermission;
    case EBUSY:
    case EWOULDBLOCK:
        return serial::FailureKind::InUse;
    // What the tty layer answers once the device behind an open port has gone (an adapter pulled
    // out, the other side of a pseudo-terminal closed).
    case EIO:
    case ENXIO:
    case ENODEV:
        return step == Step::Open ? serial::FailureKind::NotFound : serial::FailureKind::Gone;
    case ENOTTY:
        return step == Step::Line ? serial::FailureKind::Unsupported : serial::FailureKind::NotSerial;
    case EINVAL:
        return step == Step::Line ? serial::FailureKind::Unsupported : serial::FailureKind::SettingsRefused;
    default: break;
    }
    return serial::FailureKind::Other;
}

// Cheap on purpose: on a port without modem lines every line operation comes here. The system's
// words are looked up only when somebody asks.
bool failed(Step step, int error = errno) {
    theFailure = serial::Failure{kindOf(error, step), error, {}};
    return false;
}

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

bool speedFor(unsigned baud, speed_t& speed) {
    static const std::pair<unsigned, speed_t> speeds[] = {
        {300, B300}, {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
    };
    for (const auto& [value, code] : speeds) {
        if (value == baud) {
            speed = code;
            return true;
        }
    }
    return false;
}

tcflag_t sizeFlag(unsigned dataBits) {
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

}  // namespace

namespace serial {

std::string devicePath(std::string_view portName) {
    if (!portName.empty() && portName.front() == '/') return std::string(portName);
    unsigned long number = 0;
    if (comPortNumber(portName, number)) return "/dev/ttyS" + std::to_string(number - 1);
    return "/dev/" + std::string(portName);
}

PortId openPort(const std::string& path) {
    // Non-blocking so that a port without carrier opens at once; no O_CREAT, the device must exist.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failed(Step::Open);
        return NoPort;
    }
    // Not shared, as on Windows: TIOCEXCL keeps other users out, but root passes it, so the
    // advisory lock is what stops a second opener that is root too.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        failed(Step::Open);
        ::close(fd);
        return NoPort;
    }
    return fd;
}

bool setQueueSizes(PortId, unsigned, unsigned) {
    return true;  // the tty layer sizes its own buffers
}

bool readSettings(PortId port) {
    termios settings{};
    if (::tcgetattr(port, &settings) != 0) return failed(Step::Settings);
    fetched[port] = settings;
    return true;
}

bool applySettings(PortId port, const LineFormat& format) {
    const auto found = fetched.find(port);
    speed_t speed{};
    if (found == fetched.end() || !speedFor(format.baud, speed)) return failed(Step::Settings, EINVAL);
    termios settings = found->second;

    // Raw: no translation, no echo, no signals. Software flow control (IXON/IXOFF) stays as fetched.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= sizeFlag(format.dataBits) | CLOCAL | CREAD;
    if (format.parity != Parity::None) settings.c_cflag |= PARENB;
    if (format.parity == Parity::Odd) settings.c_cflag |= PARODD;
    if (format.stopBits == StopBits::Two) settings.c_cflag |= CSTOPB;
    // termios has one switch for both directions of the RTS/CTS handshake.
    if (format.ctsOutputFlow || format.rtsByDriver) settings.c_cflag |= CRTSCTS;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    return ::tcsetattr(port, TCSANOW, &settings) == 0 || failed(Step::Settings);
}

bool setTimeouts(PortId, const ByteTimeouts&) {
    return true;  // VMIN = VTIME = 0 in applySettings already makes a read return at once
}

namespace {

int lineRequest(PortId port, LineOp op) {
    int bits = 0;
    switch (op) {
    case LineOp::SetDtr: bits = TIOCM_DTR; return ::ioctl(port, TIOCMBIS, &bits);
    case LineOp::ClearDtr: bits = TIOCM_DTR; return ::ioctl(port, TIOCMBIC, &bits);
    case LineOp::SetRts: bits = TIOCM_RTS; return ::ioctl(port, TIOCMBIS, &bits);
    case LineOp::ClearRts: bits = TIOCM_RTS; return ::ioctl(port, TIOCMBIC, &bits);
    // Break held for as long as the program wants, never tcsendbreak's fixed pulse.
    case LineOp::SetBreak: return ::ioctl(port, TIOCSBRK);
    case LineOp::ClearBreak: return ::ioctl(port, TIOCCBRK);
    }
    errno = EINVAL;
    return -1;
}

}  // namespace

bool escape(PortId port, LineOp op) { return lineRequest(port, op) == 0 || failed(Step::Line); }

void closePort(PortId port) {
    fetched.erase(port);
    ::close(port);  // also drops the lock
}

Failure lastFailure() { return theFailure; }

std::string systemText(long systemError) { return std::strerror(static_cast<int>(systemError)); }

}  // namespace serial
