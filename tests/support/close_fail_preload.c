/* Preloaded to make the close of one file fail, as a close on a network file system, or on a
 * disk found full only then, can fail: the file is closed all the same.
 *
 * KLEMMBIT_FAIL_CLOSE=P   every close of a descriptor of the regular file P (by device and inode)
 *                         returns -1 with EIO */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*CloseFunction)(int);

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
