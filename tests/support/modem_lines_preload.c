/* Preloaded into a program under test (LD_PRELOAD) to give a pseudo-terminal the modem lines it
 * lacks. A pty refuses TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC with ENOTTY; here every such request
 * still goes to the kernel once (so a syscall count stays honest, and an unplugged pty still
 * reports EIO), and only that refusal is turned into success on a per-process DTR/RTS state.
 * Break requests pass through unchanged (a pty accepts them silently) and are watched.
 *
 * With KLEMMBIT_LINE_LOG set, every watched request and every level change is appended there:
 *   ioctl TIOCMBIS DTR        the request as the program issued it
 *   line DTR 1                a level change it caused
 * tcsendbreak shows up as "ioctl TCSBRK", so a test can tell it was used.
 *
 * Every tcsetattr is logged with the settings the program asked for, because a pty keeps only part
 * of them (the kernel forces CS8 and drops PARENB on a pty, so parity can't be read back there):
 *   termios IFLAG OFLAG CFLAG LFLAG OSPEED   the four flag words in hex, the output speed code */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);
typedef int (*TcsetattrFunction)(int, int, const struct termios*);

static int modemBits;
static int breakOn;

static IoctlFunction realIoctl(void) {
    static IoctlFunction next;
    if (!next) next = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
    return next;
}

/* The log's descriptor, -1 when logging is off: then nothing is formatted at all, so the library
 * adds no more than a test for it to each request. */
static int logFd(void) {
    static int fd = -2;
    if (fd == -2) {
        const char* path = getenv("KLEMMBIT_LINE_LOG");
        fd = path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    return fd;
}

static void logText(const char* text) {
    ssize_t written = write(logFd(), text, strlen(text)); /* one write: lines from threads never interleave */
    (void)written;
}

static const char* bitNames(int bits, char* buffer, size_t size) {
    snprintf(buffer, size, "%s%s%s", (bits & TIOCM_DTR) ? "DTR" : "", (bits & TIOCM_DTR) && (bits & TIOCM_RTS) ? "|" : "",
             (bits & TIOCM_RTS) ? "RTS" : "");
    if (!(bits & (TIOCM_DTR | TIOCM_RTS))) snprintf(buffer, size, "-");
    return buffer;
}

static void logRequest(const char* request, int bits, int withBits) {
    char names[16];
    char line[64];
    if (logFd() < 0) return;
    if (withBits)
        snprintf(line, sizeof line, "ioctl %s %s\n", request, bitNames(bits, names, sizeof names));
    else
        snprintf(line, sizeof line, "ioctl %s\n", request);
    logText(line);
}

static void changeLevel(const char* name, int* state, int level) {
    char line[32];
    if (*state == level) return;
    *state = level;
    if (logFd() < 0) return;
    snprintf(line, sizeof line, "line %s %d\n", name, level);
    logText(line);
}

static void setModemBits(int bits) {
    int dtr = (modemBits & TIOCM_DTR) != 0;
    int rts = (modemBits & TIOCM_RTS) != 0;
    changeLevel("DTR", &dtr, (bits & TIOCM_DTR) != 0);
    changeLevel("RTS", &rts, (bits & TIOCM_RTS) != 0);
    modemBits = bits & (TIOCM_DTR | TIOCM_RTS);
}

/* The kernel's answer to a modem request on a tty without modem lines. */
static int refusedForLackOfLines(int result) { return result == -1 && (errno == ENOTTY || errno == EINVAL); }

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);

    const int savedErrno = errno;
    int result = realIoctl()(fd, request, argument);
    int* bits = (int*)argument;

    switch (request) {
    case TIOCMGET:
        logRequest("TIOCMGET", 0, 0);
        if (refusedForLackOfLines(result)) {
            *bits = modemBits | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
            errno = savedErrno;
            return 0;
        }
        return result;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        logRequest(request == TIOCMSET ? "TIOCMSET" : request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC", *bits, 1);
        if (refusedForLackOfLines(result)) {
            setModemBits(request == TIOCMSET ? *bits : request == TIOCMBIS ? (modemBits | *bits) : (modemBits & ~*bits));
            errno = savedErrno;
            return 0;
        }
        return result;
    case TIOCSBRK:
    case TIOCCBRK:
        logRequest(request == TIOCSBRK ? "TIOCSBRK" : "TIOCCBRK", 0, 0);
        if (result == 0) changeLevel("BRK", &breakOn, request == TIOCSBRK);
        return result;
    case TCSBRK:
    case TCSBRKP:
        logRequest("TCSBRK", 0, 0);
        return result;
    default:
        return result;
    }
}

int tcsetattr(int fd, int actions, const struct termios* settings) {
    static TcsetattrFunction next;
    char line[96];
    if (!next) next = (TcsetattrFunction)dlsym(RTLD_NEXT, "tcsetattr");
    if (settings) {
        snprintf(line, sizeof line, "termios %lx %lx %lx %lx %lx\n", (unsigned long)settings->c_iflag,
                 (unsigned long)settings->c_oflag, (unsigned long)settings->c_cflag, (unsigned long)settings->c_lflag,
                 (unsigned long)cfgetospeed(settings));
        logText(line);
    }
    return next(fd, actions, settings);
}
