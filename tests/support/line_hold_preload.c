/* Preloaded in front of the modem-line library to stop a program in the middle of a frame, so a
 * test can act at a known line operation (pull the plug, send a signal) without timing anything.
 *
 * KLEMMBIT_HOLD_AT=N      the Nth line request (TIOCMBIS, TIOCMBIC, TIOCMSET, TIOCSBRK, TIOCCBRK)
 * KLEMMBIT_HOLD_FIFO=P    waits there: opens the FIFO P for reading, which returns once the test
 *                         opens it for writing, and reads until the test closes it
 * The request itself then goes on to the next library as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

static long lineRequests;

static void holdHere(void) {
    const char* fifo = getenv("KLEMMBIT_HOLD_FIFO");
    if (!fifo || !*fifo) return;
    const int savedErrno = errno;
    int fd;
    while ((fd = open(fifo, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd >= 0) {
        char byte;
        while (read(fd, &byte, 1) > 0 || errno == EINTR) errno = 0;
        close(fd);
    }
    errno = savedErrno;
}

int ioctl(int fd, unsigned long request, ...) {
    static IoctlFunction next;
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (!next) next = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");

    if (request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCSBRK || request == TIOCCBRK) {
        const char* at = getenv("KLEMMBIT_HOLD_AT");
        if (at && ++lineRequests == strtol(at, NULL, 10)) holdHere();
    }
    return next(fd, request, argument);
}

#include "ioctl_time64.h"
