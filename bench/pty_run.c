/* pty_run: runs a command on a fresh pseudo-terminal.
 *   pty_run [--cpu] COMMAND [ARG...]
 * Every argument "@PTY@" is replaced by the slave's path. The master stays open here until the
 * command ends (a pty whose master is gone hangs up its slave); whatever the command writes to it
 * is read and dropped so it can never block. With --cpu, prints "cpu_s SECONDS" afterwards: the
 * user and system time of the command and everything it waited for.
 * Exits with the command's status. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int cpu = argc > 1 && strcmp(argv[1], "--cpu") == 0;
    char** command = argv + 1 + cpu;
    if (!*command) {
        fprintf(stderr, "usage: pty_run [--cpu] COMMAND [ARG...]   (@PTY@ stands for the slave path)\n");
        return 2;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0) {
        perror("pty_run: posix_openpt");
        return 1;
    }
    for (char** arg = command; *arg; ++arg)
        if (strcmp(*arg, "@PTY@") == 0) *arg = slave;

    const pid_t child = fork();
    if (child < 0) {
        perror("pty_run: fork");
        return 1;
    }
    if (child == 0) {
        execvp(command[0], command);
        fprintf(stderr, "pty_run: cannot run %s\n", command[0]);
        _exit(127);
    }
    int status = 0;
    struct rusage used;
    while (wait4(child, &status, WNOHANG, &used) != child) {
        struct pollfd readable = {master, POLLIN, 0};
        if (poll(&readable, 1, 50) > 0 && (readable.revents & POLLIN)) {
            char drop[4096];
            if (read(master, drop, sizeof drop) < 0) usleep(50000); /* EIO while no slave is open */
        }
    }
    close(master);
    if (cpu)
        printf("cpu_s %.6f\n", (double)(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                                   (double)(used.ru_utime.tv_usec + used.ru_stime.tv_usec) * 1e-6);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
