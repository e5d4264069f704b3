/*
 * Opens a pseudo-terminal master with its slave's path, closes it again, and counts open
 * descriptors so a test can notice one left behind.
 */
#include "tests/support/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

PseudoTerminal openPseudoTerminal() {
    PseudoTerminal pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0) return pty;
    // The slave can't be opened before both steps; if either fails, the caller gets master -1 and
    // an empty path.
    if (::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        closeMaster(pty);
        return pty;
    }
    char name[128];
    if (::ptsname_r(pty.master, name, sizeof name) == 0) pty.slavePath = name;
    return pty;
}

void closeMaster(PseudoTerminal& pty) {
    if (pty.master >= 0) ::close(pty.master);
    pty.master = -1;
}

int openDescriptors() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return -1;
    while (const dirent* entry = ::readdir(fds))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(fds);
    return count - 1;  // the directory stream itself
}
