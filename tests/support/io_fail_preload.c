/* Preloaded to make input and output fail as a system does where the test machine can't be made
 * to: the close of a file on a network file system (or on a disk found full only then), and the
 * read of a terminal that hung up under a session that ended (a serial console, an SSH session
 * whose shell is gone), which is EIO where a pseudo-terminal gives an end of input.
 *
 * KLEMMBIT_FAIL_CLOSE=P      every close of a descriptor of the regular file P (by device and
 *                            inode) closes it and returns -1 with EIO
 * KLEMMBIT_HUNG_UP_INPUT=P   once the file P exists, every read of the standard input, a
 *                            terminal, returns -1 with EIO (as it does for a process whose session
 *                            ended: the terminal itself is still there) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*CloseFunction)(int);
typedef ssize_t (*ReadFunction)(int, void*, size_t);

ssize_t read(int fd, void* buffer, size_t size) {
    static ReadFunction next;
    if (!next) next = (ReadFunction)dlsym(RTLD_NEXT, "read");
    const char* hungUp = getenv("KLEMMBIT_HUNG_UP_INPUT");
    if (fd == 0 && hungUp && *hungUp && access(hungUp, F_OK) == 0 && isatty(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, size);
}

int close(int fd) {
    static CloseFunction next;
    if (!next) next = (CloseFunction)dlsym(RTLD_NEXT, "close");
    const char* path = getenv("KLEMMBIT_FAIL_CLOSE");
    struct stat open;
    struct stat named;
    const int failing = path && *path && fstat(fd, &open) == 0 && S_ISREG(open.st_mode) && stat(path, &named) == 0 &&
                        open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    const int result = next(fd);
    if (failing && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
