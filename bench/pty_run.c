/* pty_run: runs a command on a fresh pseudo-terminal.
 *   pty_run COMMAND [ARG...]
 * Every argument "@PTY@" is replaced by the slave's path. The master stays open here until the
 * command ends (a pty whose master is gone hangs up its slave); nothing is written to it, and
 * whatever the command might write is read and dropped so it can never block.
 * Exits with the command's status. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: pty_run COMMAND [ARG...]   (@PTY@ stands for the slave path)\n");
        return 2;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("pty_run: posix_openpt");
        return 1;
    }
    char slave[128];
    if (ptsname_r(master, slave, sizeof slave) != 0) {
        perror("pty_run: ptsname_r");
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "@PTY@") == 0) argv[i] = slave;

    const pid_t child = fork();
    if (child < 0) {
        perror("pty_run: fork");
        return 1;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        fprintf(stderr, "pty_run: cannot run %s\n", argv[1]);
        _exit(127);
    }

    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        struct pollfd readable = {master, POLLIN, 0};
        if (poll(&readable, 1, 50) > 0 && (readable.revents & POLLIN)) {
            char drop[4096];
            if (read(master, drop, sizeof drop) < 0) usleep(50000); /* EIO while no slave is open */
        }
    }
    close(master);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
