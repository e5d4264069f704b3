// Serial facility on POSIX terminals (termios and modem-control ioctls).
#include "platform/serial/serial.h"
#include "platform/serial/serial_posix_parts.h"

#include "platform/serial/lock_file.h"
#include "platform/serial/port_check.h"
#include "platform/serial/port_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

namespace {

// What Klemmbit holds for each port it opened, to leave the port as it was found.
struct Held {
    std::optional<termios> found;  // what readSettings fetched: put back on close, and the base of applySettings
    std::string lockName;          // ours, removed on close; empty when we hold none
};
std::map<int, Held> held;
serial::Failure theFailure;
serial::LockNote theLockNote;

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
    // What drivers answer for a line or condition their hardware lacks: a pseudo-terminal and
    // some virtual ports have no modem lines (ENOTTY), many PL2303 clones can't send a break
    // (ENOTTY, before that EINVAL or silence), a CDC device without the break capability refuses
    // the request (EPIPE, EOPNOTSUPP).
    case ENOTTY:
        return step == Step::Line ? serial::FailureKind::Unsupported : serial::FailureKind::NotSerial;
    case EINVAL:
        return step == Step::Line ? serial::FailureKind::Unsupported : serial::FailureKind::SettingsRefused;
    case EOPNOTSUPP:
    case EPIPE:
        return step == Step::Line ? serial::FailureKind::Unsupported : serial::FailureKind::Other;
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

// Names who holds a port that was found in use: the lock's process, else a process that has the
// device open, else the account that owns a lock we can't read. Only on this failure path.
void nameHolder(const portcheck::Verdict& checked, const lockfile::Result& lock) {
    long pid = lock.owner;
    if (pid <= 0) pid = portholder::processWithDevice("/proc", checked.device, checked.instance);
    if (pid > 0) {
        theFailure.holderPid = pid;
        theFailure.holderName = portholder::processName("/proc", pid);
    } else if (lock.ownerUid != lockfile::NoAccount) {
        theFailure.holderUser = portholder::userName(lock.ownerUid);
    }
}

// What the operator is told about a lock left out, in names rather than numbers. Only on that path.
serial::LockNote noteOn(const lockfile::Result& lock, const std::string& directory, const std::string& lockName) {
    serial::LockNote note;
    note.skipped = true;
    note.why = lock.skip;
    note.path = directory + "/" + lockName;
    note.systemError = lock.error;
    note.systemText = serial::systemText(lock.error);
    if (lock.skip == serial::LockSkip::StaleNotOurs && lock.ownerUid != lockfile::NoAccount)
        note.ownerUser = portholder::userName(lock.ownerUid);
    if (lock.writerGroup != lockfile::NoGroup) note.writerGroup = portholder::groupName(lock.writerGroup);
    return note;
}

pid_t holder = 0;  // the process that opened the ports (a forked child must not touch them at its exit)
void releaseAll();

// At exit, however it comes (a return from main, exit()), every port still held is put back and
// its lock file removed.
void ensureReleasedAtExit() {
    static const bool registered = std::atexit(releaseAll) == 0;
    (void)registered;
    holder = ::getpid();
}

}  // namespace

namespace serial {

std::string devicePath(std::string_view portName) { return portcheck::pathUnder("/", portName); }

PortId openPort(const std::string& path) {
    theLockNote = {};
    // Looked at before it is opened: opening is already an act on some devices.
    const portcheck::Verdict checked = portcheck::checkBeforeOpen("/", path, portcheck::controllingTerminal());
    if (checked.refusal != FailureKind::None) {
        theFailure = Failure{checked.refusal, checked.error, {}};
        return NoPort;
    }
    // The lock file first, so that a port another tool has taken is not even opened (an open
    // raises DTR and RTS on a real port).
    const std::string lockDirectory = lockfile::directory();
    std::string lockName = lockfile::nameFor(path);
    const lockfile::Result lock = lockfile::take(lockDirectory, lockName);
    if (lock.outcome == lockfile::Outcome::Busy) {
        failed(Step::Open, lock.error);
        nameHolder(checked, lock);
        return NoPort;
    }
    LockNote note;
    if (lock.outcome == lockfile::Outcome::Skipped) note = noteOn(lock, lockDirectory, lockName);
    if (lock.outcome != lockfile::Outcome::Taken) lockName.clear();
    ensureReleasedAtExit();

    // Non-blocking so that a port without carrier opens at once; no O_CREAT, the device must exist.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failed(Step::Open);
        if (!lockName.empty()) lockfile::release(lockDirectory, lockName);
        if (theFailure.kind == FailureKind::InUse) nameHolder(checked, {});  // EBUSY: TIOCEXCL
        return NoPort;
    }
    const auto refuse = [&](FailureKind kind, int error) {
        theFailure = Failure{kind, error, {}};
        ::close(fd);
        if (!lockName.empty()) lockfile::release(lockDirectory, lockName);
        if (kind == FailureKind::InUse) nameHolder(checked, {});
        return NoPort;
    };
    const portcheck::Verdict opened = portcheck::checkAfterOpen(fd, checked.device);
    if (opened.refusal != FailureKind::None) return refuse(opened.refusal, opened.error);
    // Not shared, as on Windows: TIOCEXCL keeps other users out, but root passes it, so the
    // advisory lock is what stops a second opener that is root too, and a port that another
    // program made exclusive is left to it even when we could pass.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return refuse(FailureKind::InUse, EBUSY);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        return refuse(kindOf(error, Step::Open), error);
    }
    held[fd] = Held{std::nullopt, std::move(lockName)};
    theLockNote = std::move(note);
    return fd;
}

bool setQueueSizes(PortId, unsigned, unsigned) {
    return true;  // the tty layer sizes its own buffers
}

bool readSettings(PortId port) {
    termios settings{};
    if (::tcgetattr(port, &settings) != 0) return failed(Step::Settings);
    // The first reading is what the port was like when we found it; keep that one.
    const auto found = held.find(port);
    if (found != held.end() && !found->second.found) found->second.found = settings;
    return true;
}

bool applySettings(PortId port, const LineFormat& format) {
    const auto found = held.find(port);
    speed_t speed{};
    if (found == held.end() || !found->second.found || !speedFor(format.baud, speed))
        return failed(Step::Settings, EINVAL);
    termios settings = *found->second.found;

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

// The kernel waits for the output to drain before it sets a break, and gives up with EINTR, the
// break not set, when a signal comes meanwhile (SA_RESTART does not carry that call on). The
// request is made again: a signal asks the program to end after the frame, not to cut it.
bool escape(PortId port, LineOp op) {
    int result = 0;
    while ((result = lineRequest(port, op)) != 0 && errno == EINTR) {
    }
    return result == 0 || failed(Step::Line);
}

void closePort(PortId port) {
    const auto found = held.find(port);
    if (found != held.end()) {
        // Left as found: others may open it again, and it has the settings it had.
        ::ioctl(port, TIOCNXCL);
        if (found->second.found) {
            termios back = *found->second.found;
            // Speed B0 means "hang up": it would drop DTR. Keep the speed we set instead.
            termios now{};
            if (::cfgetospeed(&back) == B0 && ::tcgetattr(port, &now) == 0) {
                ::cfsetospeed(&back, ::cfgetospeed(&now));
                ::cfsetispeed(&back, ::cfgetispeed(&now));
            }
            while (::tcsetattr(port, TCSANOW, &back) != 0 && errno == EINTR) {
            }
        }
        if (!found->second.lockName.empty()) lockfile::release(lockfile::directory(), found->second.lockName);
        held.erase(found);
    }
    ::close(port);  // also drops the flock
}

Failure lastFailure() { return theFailure; }

namespace posix {
bool lineFailed() { return failed(Step::Line); }
}  // namespace posix

LockNote lockNote() { return theLockNote; }

std::string systemText(long systemError) { return std::strerror(static_cast<int>(systemError)); }

}  // namespace serial

namespace {

void releaseAll() {
    if (::getpid() != holder) return;
    while (!held.empty()) serial::closePort(held.begin()->first);
}

}  // namespace
