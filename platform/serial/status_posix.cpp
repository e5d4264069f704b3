// Serial facility on POSIX terminals: the status inputs and the waits around them.
#include "platform/serial/serial.h"
#include "platform/serial/serial_posix_parts.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <ctime>

namespace serial {

// One TIOCMGET: the kernel reports all four inputs at once, the caller wants one.
bool readStatus(PortId port, StatusLine line, bool& level) {
    int bits = 0;
    int result = 0;
    while ((result = ::ioctl(port, TIOCMGET, &bits)) != 0 && errno == EINTR) {
    }
    if (result != 0) return posix::lineFailed();
    const int mask = line == StatusLine::Cts ? TIOCM_CTS : line == StatusLine::Dsr ? TIOCM_DSR
                   : line == StatusLine::Dcd ? TIOCM_CAR : TIOCM_RNG;
    level = (bits & mask) != 0;
    return true;
}

void pauseFor(unsigned microseconds) {
    timespec wait{static_cast<time_t>(microseconds / 1'000'000), static_cast<long>(microseconds % 1'000'000) * 1000};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
}

unsigned long long microseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1'000'000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000;
}

}  // namespace serial
